/*
 * gmime_extract.c - the GMime 3 peer of the benchmarks: lists, extracts or
 * prints the body text of messages the way a program built on that library
 * would, reading each file through a file stream the parser keeps (content
 * is decoded from the file, not copied first).
 *
 *   gmime_extract list FILE...
 *   gmime_extract extract -d DIR FILE|FOLDER...
 *   gmime_extract text FILE
 *
 * A FOLDER argument stands for every *.eml file in it, in name order.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Each argument goes through process_path, which expands a folder into its messages, and process,
   which parses one message and walks its parts with visit as the callback. A single struct Walk
   carries the mode and output folder down to visit and brings the outcome back up. A failure on
   one file does not stop the run: the return codes are ORed together and become the exit status. */
enum Mode { MODE_LIST, MODE_EXTRACT, MODE_TEXT };

struct Walk {
    enum Mode mode;
    const char *dir;
    int done;   /* text mode: the body was written */
    /* Unlike done, which process clears for each message, this stays set for the rest of the run. */
    int failed;
};

/* Writing through the data wrapper undoes the transfer encoding on the way out. A part without
   content writes nothing. */
static void write_content(GMimePart *part, GMimeStream *out) {
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (content) g_mime_data_wrapper_write_to_stream(content, out);
    g_mime_stream_flush(out);
}

static void visit(GMimeObject *parent, GMimeObject *object, gpointer data) {
    struct Walk *walk = data;
    (void)parent;
    if (!GMIME_IS_PART(object)) return;
    GMimePart *part = (GMimePart *)object;
    const char *name = g_mime_part_get_filename(part);
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (walk->mode == MODE_LIST) {
        GMimeDataWrapper *content = g_mime_part_get_content(part);
        /* This is the length of the stored stream, so it counts the bytes still in their transfer
           encoding; -1 marks a part without content. */
        gint64 size = content ? g_mime_stream_length(g_mime_data_wrapper_get_stream(content)) : -1;
        printf("%s/%s\t%s\t%lld\n", g_mime_content_type_get_media_type(type),
               g_mime_content_type_get_media_subtype(type), name ? name : "", (long long)size);
        return;
    }
    if (walk->mode == MODE_TEXT) {
        /* Only the first text/plain part without a filename counts as the body; a named one is an
           attachment. */
        if (walk->done || name || !g_mime_content_type_is_type(type, "text", "plain")) return;
        GMimeStream *out = g_mime_stream_pipe_new(1);
        /* The stream must not own descriptor 1, or the unref below would close standard output and
           later files could print nothing. */
        g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(out), FALSE);
        write_content(part, out);
        g_object_unref(out);
        walk->done = 1;
        return;
    }
    /* A slash in the name would make the path below point out of the chosen folder or into a
       subfolder. Such parts and nameless ones are passed over without counting as a failure. */
    if (!name || !*name || strchr(name, '/')) return;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", walk->dir, name);
    GError *error = NULL;
    /* O_TRUNC means that when two parts share a name, the later one replaces the earlier. */
    GMimeStream *out = g_mime_stream_fs_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644, &error);
    if (!out) {
        fprintf(stderr, "gmime_extract: %s: %s\n", path, error ? error->message : "cannot create");
        g_clear_error(&error);
        walk->failed = 1;
        return;
    }
    write_content(part, out);
    g_object_unref(out);
}

static int process(const char *path, struct Walk *walk) {
    GError *error = NULL;
    GMimeStream *stream = g_mime_stream_fs_open(path, O_RDONLY, 0, &error);
    if (!stream) {
        fprintf(stderr, "gmime_extract: %s: %s\n", path, error ? error->message : "cannot open");
        g_clear_error(&error);
        return 1;
    }
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    /* The parser holds its own reference to the stream, so the local one can go at once. The
       message's parts in turn keep the file stream alive after the parser is released. */
    g_object_unref(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, NULL);
    g_object_unref(parser);
    if (!message) {
        fprintf(stderr, "gmime_extract: %s: not a message\n", path);
        return 1;
    }
    walk->done = 0;
    /* A message that is one single part is handed to visit directly; the null parent is fine
       because visit ignores it. */
    if (walk->mode == MODE_TEXT && GMIME_IS_PART(message->mime_part))
        visit(NULL, message->mime_part, walk);
    else
        g_mime_message_foreach(message, visit, walk);
    g_object_unref(message);
    return walk->failed;
}

/* qsort passes pointers to the array elements, which are themselves char pointers, hence the
   double indirection. */
static int compare_names(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static int process_path(const char *path, struct Walk *walk) {
    struct stat st;
    /* A path that cannot be examined also goes to process, whose open then fails and prints the
       reason. */
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return process(path, walk);
    DIR *dir = opendir(path);
    if (!dir) return 1;
    size_t count = 0, capacity = 0;
    char **names = NULL;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        size_t n = strlen(entry->d_name);
        /* At least one character must precede the suffix: "a.eml" has length 5 and is taken,
           ".eml" has 4 and is not. The comparison is case-sensitive. */
        if (n < 5 || strcmp(entry->d_name + n - 4, ".eml") != 0) continue;
        if (count == capacity) {
            /* Capacity runs 256, 512, 1024 and so on; the first realloc gets a null pointer and
               acts as malloc. */
            capacity = capacity ? capacity * 2 : 256;
            names = realloc(names, capacity * sizeof *names);
            if (!names) abort();
        }
        names[count++] = strdup(entry->d_name);
    }
    closedir(dir);
    qsort(names, count, sizeof *names, compare_names);
    int rc = 0;
    char file[4096];
    for (size_t i = 0; i < count; i++) {
        snprintf(file, sizeof file, "%s/%s", path, names[i]);
        rc |= process(file, walk);
        free(names[i]);
    }
    free(names);
    return rc;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: gmime_extract list|extract -d DIR|text FILE...\n");
        return 2;
    }
    struct Walk walk = {MODE_LIST, ".", 0, 0};
    int first = 2;
    if (strcmp(argv[1], "extract") == 0) {
        walk.mode = MODE_EXTRACT;
        /* Five arguments are the least that work: program, extract, -d, DIR and one input, which
           is why the inputs start at index 4. */
        if (argc < 5 || strcmp(argv[2], "-d") != 0) {
            fprintf(stderr, "usage: gmime_extract extract -d DIR FILE...\n");
            return 2;
        }
        walk.dir = argv[3];
        first = 4;
    } else if (strcmp(argv[1], "text") == 0) {
        walk.mode = MODE_TEXT;
    } else if (strcmp(argv[1], "list") != 0) {
        fprintf(stderr, "gmime_extract: unknown mode %s\n", argv[1]);
        return 2;
    }
    g_mime_init();
    int rc = 0;
    for (int i = first; i < argc; i++) rc |= process_path(argv[i], &walk);
    g_mime_shutdown();
    return rc;
}
