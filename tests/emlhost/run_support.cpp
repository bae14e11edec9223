// run_support.cpp - process running through the shell, scratch folders.
#include "run_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace emlhost_test {

namespace fs = std::filesystem;

namespace {

std::string shellQuote(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

RunResult runBinary(const std::string &binary, const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env) {
    ScratchFolder streams;
    std::string command;
    for (const auto &[name, value] : env)
        command += value.empty() ? "unset " + name + "; " : "export " + name + "=" + shellQuote(value) + "; ";
    command += shellQuote(binary);
    for (const std::string &arg : args) command += " " + shellQuote(arg);
    command += " </dev/null >" + shellQuote(streams / "out") + " 2>" + shellQuote(streams / "err");
    const int status = std::system(command.c_str());
    RunResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readBytes(streams / "out");
    result.err = readBytes(streams / "err");
    return result;
}

RunResult runEmlhost(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
    return runBinary(EMLHOST_BINARY, args, env);
}

ScratchFolder::ScratchFolder() {
    static int counter = 0;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    path_ = fs::temp_directory_path() /
            ("emlhost-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string fixture(const std::string &name) { return std::string(EML_FIXTURE_DIR) + "/emlhost/" + name; }
std::string sample() { return std::string(EML_SOURCE_DIR) + "/samples/sample.eml"; }

std::map<std::string, std::string> treeContents(const fs::path &root) {
    std::map<std::string, std::string> tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) tree[entry.path().lexically_relative(root).string()] = readBytes(entry.path());
    }
    return tree;
}

}  // namespace emlhost_test
