// The files of the output folder: those that grow line by line, and those
// that are rewritten whole. A reader never sees half of either: a line that
// could not be written whole is taken back, and a rewritten file is written
// beside the old one and renamed over it.
#pragma once

#include <string>

namespace sensorlog {

// Makes the folder (and its parents) unless it is there, and checks that
// files can be made in it; the reason when not, else "".
std::string prepare_folder(const std::string &folder);

// Writes content to path.tmp, then renames it to path; the reason when that
// fails (the old file is then left as it was), else "".
std::string replace_file(const std::string &path, const std::string &content);

// A file made empty when opened, to which text is added; a write that
// fails (a full disk) leaves the file as it was before it.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // The reason when the file cannot be made, else "".
    std::string open(const std::string &path);
    bool is_open() const { return fd_ >= 0; }
    // Adds text; on failure the reason, with the file cut back to its size before.
    std::string write(const std::string &text);
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    long long size_ = 0;
};

}  // namespace sensorlog
