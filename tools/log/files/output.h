// The files of the output folder: those that grow line by line, and those
// that are rewritten whole. The folder is opened once and every file in it
// is reached through it, never through a link: a link, a FIFO, a device or a
// folder where one of the tool's files should be is refused, naming it, and
// a file written whole is made new beside its place and renamed over it. A
// reader never sees half of either: a line that could not be written whole
// is taken back, and a rewritten file takes its name only once it is whole
// and on the disk.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "outcome/outcome.h"

namespace sensorlog::files {

class OutputFolder {
public:
    OutputFolder();
    ~OutputFolder();
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    // Makes the folder (and its parents) unless it is there, opens it and
    // checks that files can be made in it; the reason when not.
    outcome::Done open(const std::string &path);
    const std::string &path() const { return path_; }
    // The path of a file of the folder, as messages and gnuplot name it.
    std::string path_of(const std::string &name) const { return path_ + "/" + name; }

    // Writes content to name.tmp, made new, checks it, puts it on the disk
    // and renames it to name; the reason when any of that fails (the old
    // file is then left as it was).
    outcome::Done replace(const std::string &name, const std::string &content) const;
    // A regular file of the folder, whole; the reason when it is not there,
    // cannot be read, or is not a regular file.
    outcome::Result<std::string> read(const std::string &name) const;
    // A file a part at a time, each handed to take as it is read, so that
    // memory does not grow with the file: true once it is read, false when
    // it is not there (nothing is taken); the reason when it cannot be read
    // or is not a regular file.
    using Parts = std::function<void(std::string_view part)>;
    outcome::Result<bool> read_parts(const std::string &name, const Parts &take) const;
    // Removes a file of the folder (a link itself, never its target): done
    // when it is gone or was never there.
    outcome::Done remove(const std::string &name) const;

private:
    friend class NewFile;
    friend class AppendFile;
    struct System;  // the system's handle of the folder

    // Whether a file can be made in the folder: the reason when not.
    outcome::Done probe() const;

    std::string path_;
    std::unique_ptr<System> system_;
};

// A file of the folder written whole before it takes its name: made new as
// name.tmp (one left from before is removed first, never opened), then
// committed: checked, put on the disk and renamed over name.
class NewFile {
public:
    NewFile();
    ~NewFile();  // a file not committed is removed
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // The reason when it cannot be made.
    outcome::Done create(const OutputFolder &folder, const std::string &name);
    bool is_open() const;
    // Adds text; the reason on failure (this write's or an earlier one's).
    outcome::Done write(const std::string &text);
    // What the file must be once written: its size when known (else at least
    // one byte), and the bytes it must end with.
    struct Check {
        long long size = -1;
        std::string_view ending;
    };
    // Checks the file, puts it on the disk, closes it and renames it over its
    // name; on any failure the file is removed, the old one stays, and the
    // reason is given.
    outcome::Done commit(const Check &check);
    // Removes the file unwritten.
    void discard();

    // The system's handle of the open file (output_files_posix.h,
    // output_files_windows.h), for a child that writes it.
    struct System;
    const System &system() const { return *system_; }

private:
    // What create does on every system before it makes the file.
    void start(const OutputFolder &folder, const std::string &name);

    const OutputFolder *folder_ = nullptr;
    std::string name_;
    std::unique_ptr<System> system_;
    outcome::Done written_;  // the first failed write, given again at the commit
};

// A file of the folder to which text is added; a write that fails (a full
// disk) leaves the file as it was before it.
class AppendFile {
public:
    AppendFile();
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Opens name in the folder, made when it is not there; with keep, what
    // it holds stays (cut back to its last whole line), else it is emptied.
    // The reason when it cannot be opened.
    outcome::Done open(const OutputFolder &folder, const std::string &name, bool keep);
    bool is_open() const;
    // Its size: what it kept at the open and what was added since.
    long long size() const { return size_; }
    // Adds text; on failure the reason, with the file cut back to its size before.
    outcome::Done write(const std::string &text);
    const std::string &path() const { return path_; }

private:
    struct System;  // the system's handle of the open file

    std::string path_;
    std::unique_ptr<System> system_;
    long long size_ = 0;
};

}  // namespace sensorlog::files
