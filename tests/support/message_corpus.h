// message_corpus.h - the corpus of real messages as tests see it: every
// message file under EML_CORPUS_DIR (tests/corpus unless the build names
// another folder), by path relative to it, and the golden files kept for
// them.
#ifndef EML_TESTS_SUPPORT_MESSAGE_CORPUS_H
#define EML_TESTS_SUPPORT_MESSAGE_CORPUS_H

#include <string>
#include <vector>

namespace emltest {

// Relative paths (with "/") of the corpus messages, sorted: every file
// but the sources' licences, READMEs and STATS.md.
std::vector<std::string> corpusMessages();
std::string corpusPath(const std::string &relative);

// Golden files: the text stored at EML_GOLDEN_DIR/relative, or empty when
// missing; with EML_UPDATE_GOLDEN=1 in the environment, writeGolden
// replaces it.
bool updatingGolden();
std::string readGolden(const std::string &relative);
void writeGolden(const std::string &relative, const std::string &text);

}  // namespace emltest

#endif  // EML_TESTS_SUPPORT_MESSAGE_CORPUS_H
