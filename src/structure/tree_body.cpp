// tree_body.cpp - after the tree scan: the body of the top message and of
// every attached message, chosen as mail programs choose it, and the items
// numbered in pre-order over what the bodies leave.
//
// The body of a multipart:
//   - alternative: its text/plain part, else its text/html part, else the
//     first part that has a body; the text parts of the others are
//     neither body nor item;
//   - related: the part its start parameter names, else the first;
//   - signed, encrypted: the first part;
//   - mixed and every other: the first part that has a body, and after it
//     each further inline text/plain part without a file name.
// A leaf has a body when it is text/plain or text/html without an
// attachment disposition (a file name does not stop it). Python's
// get_body() takes one part, and prefers a text/plain part anywhere in the
// tree to an earlier text/html one; the reader keeps to the structure
// (a multipart's own first text) and shows the further inline text parts
// of a mixed multipart, as mail programs do.
//
// The recursion follows multiparts only, so it is at most kTreeDepth deep.
#include <cstring>

#include "structure/tree.h"

namespace eml {

namespace {

// A uuencoded text part holds a file (its begin line names it): it is an
// attachment, never body text.
bool isRenderable(const TreeRecord &r) {
    return r.kind == TREE_LEAF && (r.type == TYPE_TEXT_PLAIN || r.type == TYPE_TEXT_HTML) &&
           r.disposition != DISPOSITION_ATTACHMENT && r.coding != CODING_UUENCODE;
}

struct Choice {
    TreeState *tree;
    int32_t *list;  // null: mark only
    int32_t count;
};

void take(Choice &choice, int32_t index) {
    choice.tree->records[index].flags |= TREE_BODY;
    if (choice.list) choice.list[choice.count] = index;
    choice.count += 1;
}

// The first child of index, then each next: -1 past the last.
int32_t firstChild(const TreeState *tree, int32_t index) {
    const int32_t next = index + 1;
    return next < tree->records[index].subtreeEnd ? next : -1;
}
int32_t nextSibling(const TreeState *tree, int32_t index) {
    const TreeRecord &r = tree->records[index];
    const int32_t next = r.subtreeEnd;
    return r.parent >= 0 && next < tree->records[r.parent].subtreeEnd ? next : -1;
}

// The text alternatives not chosen, at any depth of the alternative (but
// not inside an attached message): no body, no item.
void hideText(TreeState *tree, int32_t index) {
    const int32_t end = tree->records[index].subtreeEnd;
    for (int32_t i = index; i < end;) {
        TreeRecord &r = tree->records[i];
        if (r.kind == TREE_MESSAGE) {
            i = r.subtreeEnd;
            continue;
        }
        if (isRenderable(r) && !(r.flags & TREE_NAMED) && !(r.flags & TREE_BODY)) r.flags |= TREE_HIDDEN;
        ++i;
    }
}

bool choose(Choice &choice, int32_t index);

bool chooseAlternative(Choice &choice, int32_t index) {
    TreeState *tree = choice.tree;
    int32_t chosen = -1;
    constexpr uint8_t kPreferred[] = {TYPE_TEXT_PLAIN, TYPE_TEXT_HTML};
    for (uint8_t type : kPreferred) {
        for (int32_t c = firstChild(tree, index); c >= 0 && chosen < 0; c = nextSibling(tree, c)) {
            if (isRenderable(tree->records[c]) && tree->records[c].type == type) chosen = c;
        }
        if (chosen >= 0) break;
    }
    if (chosen >= 0) {
        take(choice, chosen);
    } else {
        for (int32_t c = firstChild(tree, index); c >= 0 && chosen < 0; c = nextSibling(tree, c)) {
            if (choose(choice, c)) chosen = c;
        }
    }
    if (chosen < 0) return false;
    for (int32_t c = firstChild(tree, index); c >= 0; c = nextSibling(tree, c)) {
        if (c != chosen) hideText(tree, c);
    }
    return true;
}

bool chooseMixed(Choice &choice, int32_t index) {
    TreeState *tree = choice.tree;
    int32_t c = firstChild(tree, index);
    for (; c >= 0; c = nextSibling(tree, c)) {
        if (choose(choice, c)) break;
    }
    if (c < 0) return false;
    for (c = nextSibling(tree, c); c >= 0; c = nextSibling(tree, c)) {
        const TreeRecord &r = tree->records[c];
        if (isRenderable(r) && r.type == TYPE_TEXT_PLAIN && !(r.flags & TREE_NAMED)) take(choice, c);
    }
    return true;
}

bool choose(Choice &choice, int32_t index) {
    TreeState *tree = choice.tree;
    const TreeRecord &r = tree->records[index];
    if (r.kind == TREE_LEAF) {
        if (!isRenderable(r)) return false;
        take(choice, index);
        return true;
    }
    if (r.kind != TREE_MULTIPART) return false;
    switch (r.type) {
    case TYPE_MULTIPART_ALTERNATIVE: return chooseAlternative(choice, index);
    case TYPE_MULTIPART_RELATED: {
        int32_t root = firstChild(tree, index);
        for (int32_t c = root; c >= 0; c = nextSibling(tree, c)) {
            if (tree->records[c].flags & TREE_RELATED_ROOT) root = c;
        }
        return root >= 0 && choose(choice, root);
    }
    case TYPE_MULTIPART_FIRST: {
        const int32_t first = firstChild(tree, index);
        return first >= 0 && choose(choice, first);
    }
    default: return chooseMixed(choice, index);
    }
}

// Every leaf the body leaves is an item, and so is a body part with a
// file name: a host that lists the attachments finds every named file.
bool isLeafItem(const TreeRecord &r) {
    return r.kind == TREE_LEAF && (!(r.flags & (TREE_BODY | TREE_HIDDEN)) || (r.flags & TREE_NAMED));
}

}  // namespace

int32_t chooseBody(TreeState *tree, int32_t root, int32_t *list) {
    Choice choice{tree, list, 0};
    choose(choice, root);
    return choice.count;
}

int32_t enclosingMessageItem(const TreeState *tree, int32_t index) {
    for (int32_t p = tree->records[index].parent; p >= 0; p = tree->records[p].parent) {
        if (tree->records[p].kind == TREE_MESSAGE) return tree->records[p].item;
    }
    return 0;
}

bool numberItems(ReaderContext *context) {
    TreeState *tree = context->tree;
    const int32_t count = tree->recordCount;
    // The top message's body, then every attached message's.
    const int32_t bodies = chooseBody(tree, 0, nullptr);
    if (bodies > 0) {
        for (int32_t i = 0; i < count; ++i) tree->records[i].flags &= static_cast<uint8_t>(~TREE_BODY);
        tree->bodyParts = static_cast<int32_t *>(allocOwn(context, static_cast<size_t>(bodies) * sizeof(int32_t)));
        if (!tree->bodyParts) return false;
        tree->bodyCount = chooseBody(tree, 0, tree->bodyParts);
    }
    int32_t items = 0;
    for (int32_t i = 0; i < count; ++i) {
        const TreeRecord &r = tree->records[i];
        if (r.kind == TREE_MESSAGE) {
            chooseBody(tree, i + 1, nullptr);
            ++items;
        } else if (i > 0 && isLeafItem(r)) {
            ++items;
        }
    }
    // A single-part message that is no body (an image, an attachment) is
    // the top message's one item.
    const bool topItem = count > 0 && isLeafItem(tree->records[0]);
    if (topItem) ++items;
    if (items > 0) {
        tree->items = static_cast<int32_t *>(allocOwn(context, static_cast<size_t>(items) * sizeof(int32_t)));
        if (!tree->items) return false;
    }
    int32_t number = 0;
    for (int32_t i = 0; i < count; ++i) {
        TreeRecord &r = tree->records[i];
        const bool leafItem = (i > 0 || topItem) && isLeafItem(r);
        if (r.kind == TREE_MESSAGE || leafItem) {
            tree->items[number] = i;
            r.item = ++number;
        }
    }
    tree->itemCount = number;
    // The charset of the rendering: the first body part's.
    const int32_t first = tree->bodyCount > 0 ? tree->records[tree->bodyParts[0]].charset : 0;
    context->charsetId = first != 0 ? first : kDefaultCharset;
    return true;
}

}  // namespace eml
