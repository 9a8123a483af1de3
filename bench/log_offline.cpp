// sensortest-log on a saved log: the table and the report (with its
// report.json and report.html) at 10 000, 100 000 and 1 000 000 lines, wall
// time and peak memory, beside an awk script that prints the same table.
// The tool should keep the same memory at every length and take no longer
// than awk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int TRIES = 3;  // each figure is the fastest of three runs, with its memory

// The same table as the tool's, for a log of samples, CRC_ERROR lines and
// pass lines: a run begins after a pass line and where a number is not
// above the one before.
const char TABLE_AWK[] = R"(BEGIN { print "run,sample,minute,pressure_hpa,temperature_c,status"; pass = 1 }
{ sub(/\r$/, "") }
/^(ERROR com|ow found on com)[0-9]+$/ || (length($0) == 16 && /^[0-9A-F]+$/) { pass = 1; next }
/ hPa, .*  \([0-9]+\)$/ {
    n = $0; sub(/.*\(/, "", n); sub(/\)$/, "", n); n += 0
    if (pass || n <= last) run++
    pass = 0; last = n
    i = index($0, " hPa, "); head = substr($0, 1, i - 1); rest = substr($0, i + 6)
    j = match(head, /-?[0-9]+\.[0-9][0-9]$/); p = substr(head, j); status = substr(head, 1, j - 1)
    sub(/, $/, "", status)
    if (index(status, ",")) status = "\"" status "\""
    t = rest; sub(/ .*/, "", t)
    print run "," n "," n "," p "," t "," status
}
)";

struct Figures {
    double wall_s = 0;
    double peak_mib = 0;
    bool ok = false;
};

// Runs argv with its standard output to out; the fastest of TRIES.
Figures measure(const std::vector<std::string> &args, const std::string &out) {
    Figures best;
    for (int i = 0; i < TRIES; i++) {
        Clock::time_point start = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null = open("/dev/null", O_WRONLY);
            dup2(file, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::vector<std::string> words = args;
            std::vector<char *> argv;
            for (std::string &word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        Figures figures{wall, static_cast<double>(usage.ru_maxrss) / 1024, WIFEXITED(status) && WEXITSTATUS(status) == 0};
        if (i == 0 || figures.wall_s < best.wall_s) best = figures;
    }
    return best;
}

// A saved log of lines lines: logging runs of 2000 samples as the program
// prints them, a slow swing with noise, now and then a sample lost to a
// CRC_ERROR line, each run after the lines of its pass.
void write_log(const std::string &path, long lines) {
    std::ofstream log(path, std::ios::binary);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::uniform_int_distribution<int> lost(0, 99);
    log << "ERROR com1\nERROR com2\n";
    long written = 2;
    char line[128];
    for (int i = 2000; written < lines; i++, written++) {
        if (i == 2000) {
            log << "ow found on com3\n82060504030201A2\n";
            written += 1;
            i = -1;
            continue;
        }
        if (lost(random) == 0) {
            log << "CRC_ERROR\n";
            continue;
        }
        double swing = std::sin(i / 600.0);
        std::snprintf(line, sizeof line, "Oversembling on, Multimess, Continuously, %.2f hPa, %.2f \xC2\xB0" "C  (%d)\n",
                      1051.16 + 2.5 * swing + noise(random) / 100.0, 21.5 + 3 * swing + noise(random) / 100.0, i);
        log << line;
    }
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string scratch() {
    char dir[] = "/tmp/bench-log-offline-XXXXXX";
    return mkdtemp(dir) ? dir : "/tmp";
}

void print(const char *what, const Figures &f) {
    std::printf("  %-22s %7.3f s  %7.1f MiB%s\n", what, f.wall_s, f.peak_mib, f.ok ? "" : "  (failed)");
}

}  // namespace

int main() {
    std::string dir = scratch();
    std::string awk_script = dir + "/table.awk";
    std::ofstream(awk_script) << TABLE_AWK;
    for (long lines : {10000L, 100000L, 1000000L}) {
        std::string log = dir + "/saved.log";
        write_log(log, lines);
        std::string out = dir + "/report";
        std::system(("mkdir -p " + out).c_str());
        Figures table = measure({SENSORTEST_LOG, log}, dir + "/table.csv");
        Figures report = measure({SENSORTEST_LOG, "--report", "--out", out, log}, dir + "/report.txt");
        Figures awk = measure({"awk", "-f", awk_script, log}, dir + "/awk.csv");
        bool same = read_file(dir + "/table.csv") == read_file(dir + "/awk.csv");
        std::FILE *page = std::fopen((out + "/report.html").c_str(), "rb");
        long page_bytes = 0;
        if (page != nullptr) {
            std::fseek(page, 0, SEEK_END);
            page_bytes = std::ftell(page);
            std::fclose(page);
        }
        std::printf("%ld lines (%.1f MB):\n", lines, static_cast<double>(read_file(log).size()) / 1e6);
        print("table", table);
        print("awk, the same table", awk);
        print("--report --out", report);
        std::printf("  the tables are %s; report.html %.2f MB\n", same ? "the same" : "NOT the same",
                    static_cast<double>(page_bytes) / 1e6);
    }
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
