/*
 * Builds the whole-file operations on the others: read gathers the pieces of read_parts in one
 * string, and replace and probe take a NewFile through create to commit or discard.
 */
#include "tools/log/files/output.h"

namespace sensorlog::files {

outcome::Done OutputFolder::probe() const {
    NewFile probe;
    outcome::Done made = probe.create(*this, ".sensortest-log-probe");
    probe.discard();
    return made;
}

outcome::Result<std::string> OutputFolder::read(const std::string &name) const {
    std::string text;
    outcome::Result<bool> found = read_parts(name, [&text](std::string_view part) { text.append(part); });
    if (!found) return outcome::failure(found.reason());
    if (!*found) return outcome::failure(path_of(name) + " is not there");
    return text;
}

outcome::Done OutputFolder::replace(const std::string &name, const std::string &content) const {
    NewFile file;
    outcome::Done done = file.create(*this, name);
    if (done) done = file.write(content);
    // The exact size makes empty content pass too: 0 is a known size here.
    if (done) done = file.commit({static_cast<long long>(content.size()), ""});
    return done;
}

void NewFile::start(const OutputFolder &folder, const std::string &name) {
    // A file still open is removed first, while folder_ and name_ still lead to it.
    discard();
    folder_ = &folder;
    name_ = name;
    written_ = {};
}

}  // namespace sensorlog::files
