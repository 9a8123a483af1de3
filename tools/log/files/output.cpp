#include "tools/log/files/output.h"

namespace sensorlog::files {

std::string OutputFolder::probe() const {
    NewFile probe;
    std::string failure = probe.create(*this, ".sensortest-log-probe");
    probe.discard();
    return failure;
}

std::optional<std::string> OutputFolder::read(const std::string &name, std::string &error) const {
    std::string text;
    if (!read_parts(name, [&text](std::string_view part) { text.append(part); }, error)) return std::nullopt;
    return text;
}

std::string OutputFolder::replace(const std::string &name, const std::string &content) const {
    NewFile file;
    std::string failure = file.create(*this, name);
    if (failure.empty()) failure = file.write(content);
    if (failure.empty()) return file.commit({static_cast<long long>(content.size()), ""});
    return failure;
}

void NewFile::start(const OutputFolder &folder, const std::string &name) {
    discard();
    folder_ = &folder;
    name_ = name;
    failure_.clear();
}

}  // namespace sensorlog::files
