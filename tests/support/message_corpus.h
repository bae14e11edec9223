// message_corpus.h - the shared corpus of real messages as tests see it: every
// message file under EML_CORPUS_DIR, by path relative to it.
#ifndef EML_TESTS_SUPPORT_MESSAGE_CORPUS_H
#define EML_TESTS_SUPPORT_MESSAGE_CORPUS_H

#include <string>
#include <vector>

namespace emltest {

// Relative paths of the corpus messages (licence and notes left out), sorted.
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
