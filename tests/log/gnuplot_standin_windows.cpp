// A stand-in for gnuplot.exe in the Windows log tool's tests under Wine
// (whose PATH holds no gnuplot): reads its commands from standard input to
// the end and writes, as its picture on standard output, the PNG signature
// followed by those commands and the end chunk of a whole PNG, so that a
// test sees what the tool sent it and the tool takes the picture as whole.
// A script that holds "exit-code 4" makes it fail with that code.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

int main() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::string script;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) script.append(buffer, n);
    if (script.find("exit-code 4") != std::string::npos) {
        std::fputs("stand-in: failing as asked\n", stderr);
        return 4;
    }
    std::fputs("\x89PNG\r\n\x1a\n", stdout);
    std::fwrite(script.data(), 1, script.size(), stdout);
    static const char END_CHUNK[] = "\0\0\0\0IEND\xAE\x42\x60\x82";
    std::fwrite(END_CHUNK, 1, sizeof END_CHUNK - 1, stdout);
    return 0;
}
