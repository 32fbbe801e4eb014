// A command line of orvane-standin run in-process, with its standard streams
// caught: what the command-line tests compare.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

namespace standin::test {

struct Answer {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(std::FILE *f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// `args` after the program's name; `stdin_text` is what `-` reads.
inline Answer run_cli(const std::vector<std::string> &args, const std::string &stdin_text = "") {
    std::FILE *in = std::tmpfile(), *out = std::tmpfile(), *err = std::tmpfile();
    if (!in || !out || !err) return {};
    std::fwrite(stdin_text.data(), 1, stdin_text.size(), in);
    std::rewind(in);
    Answer a;
    a.status = cli::run(args, "orvane-standin", {out, err, in});
    std::fclose(in);
    a.out = slurp(out);
    a.err = slurp(err);
    return a;
}

}  // namespace standin::test
