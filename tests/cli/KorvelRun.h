// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::test {

inline const std::string korvelProgram = KORVEL_BINARY_DIR "/cli/korvel";

struct KorvelRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the korvel program with `input` on stdin, stdout and stderr kept apart (both files, so
// the program sees no terminal). `launcher` goes before the program ("ip netns exec NS").
inline KorvelRun runKorvel(const std::vector<std::string>& arguments, const std::string& input = "",
                           const std::vector<std::string>& launcher = {}) {
    TempDir dir;
    std::ofstream(dir.path() / "in", std::ios::binary) << input;
    std::vector<std::string> argv = {"sh", "-c",
                                     "d=$1; shift; exec \"$@\" <\"$d/in\" >\"$d/out\" 2>\"$d/err\"",
                                     "sh", dir.path().string()};
    argv.insert(argv.end(), launcher.begin(), launcher.end());
    argv.push_back(korvelProgram);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProgramResult result = runProgram(argv);
    return {result.exitCode, fileText(dir.path() / "out"), fileText(dir.path() / "err")};
}

}  // namespace korvel::test
