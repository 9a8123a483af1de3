/*
 * Turns the lines of log.txt back into MQTT messages and keeps the position a later start goes on
 * from. open() prepares the file and the kept position, start_at() builds a new follower chain,
 * and read() pushes bytes through it: the LineReader cuts lines, its callback takes off the stamp,
 * the Follower makes records and the Maker collects them as messages. read_to_ counts the bytes
 * read and at_ the bytes of the lines handed on, so read_to_ can be ahead by an unfinished line.
 * keep() stores whatever position its caller has settled on.
 */
#include "tools/log/publishing/mqtt_backlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include "tools/log/following/outputs.h"
#include "tools/log/json/records.h"

namespace sensorlog::publishing {
namespace {

constexpr std::size_t READ_PART = std::size_t{64} * 1024;
// A position skipped in between costs little: going on from an older one only means that more
// lines are read back.
constexpr std::chrono::seconds KEEP_EVERY{1};

}  // namespace

std::vector<MqttMessage> RecordMessages::sample(const following::SampleRecord &sample) const {
    return {{address_.sample_topic(), json::sample_json(sample), false}};
}

std::vector<MqttMessage> RecordMessages::event(const following::Event &event) const {
    std::vector<MqttMessage> messages;
    // The publisher puts its own count of dropped messages where the gap is.
    if (event.kind != following::EventKind::messages_dropped)
        messages.push_back({address_.event_topic(), json::event_json(event), false});
    // The count is looked up in the figures when this runs, not taken from the event. It goes out
    // retained, so that a subscriber that joins later gets the latest count at once.
    bool changes_missing =
        event.kind == following::EventKind::run_started || event.kind == following::EventKind::samples_missing;
    if (changes_missing && figures_ != nullptr)
        messages.push_back({address_.missing_topic(), std::to_string(figures_->missing_in_run()), true});
    return messages;
}

// A kind not listed counts as not made again, and the Maker then leaves it out. A new kind that
// comes from the lines has to be added here.
bool made_again_from_lines(following::EventKind kind) {
    using following::EventKind;
    switch (kind) {
    case EventKind::run_started:
    case EventKind::samples_missing:
    case EventKind::adapter_lost:
    case EventKind::adapter_back:
    case EventKind::run_ended:
    case EventKind::limit_failed:
    case EventKind::stalled:
    case EventKind::lines_again:
        return true;
    default:
        return false;
    }
}

std::optional<long long> parse_mqtt_position(const std::string &text) {
    std::istringstream in(text);
    std::string name;
    long long offset = -1;
    // "log.txt 4096" gives 4096. Another file name, a negative number or one too large for long
    // long gives nothing; text after the number is ignored.
    if (!(in >> name >> offset) || name != STAMPED_LOG_NAME || offset < 0) return std::nullopt;
    return offset;
}

std::string mqtt_position_text(long long offset) {
    return std::string(STAMPED_LOG_NAME) + " " + std::to_string(offset) + "\n";
}

// The one sink of the backlog's follower: the messages of the lines read
// back, while they are wanted (not while the lines before the position are
// read to learn the run).
class LogBacklog::Maker : public following::FollowSink {
public:
    explicit Maker(const MqttAddress &address) : messages_(address) {}
    void sample(const following::SampleRecord &sample) override {
        if (wanted) add(messages_.sample(sample));
    }
    void event(const following::Event &event) override {
        if (wanted && made_again_from_lines(event.kind)) add(messages_.event(event));
    }
    void figures_from(const following::FollowedRuns &figures) override { messages_.figures_from(figures); }

    // While this is off the follower still gets the lines and learns the run from them; only the
    // messages are left out.
    bool wanted = false;
    long long mark = 0;  // the end of the line being read back
    std::vector<MqttMessage> made;

private:
    void add(std::vector<MqttMessage> messages) {
        for (MqttMessage &message : messages) {
            // Messages from one line share its mark: a gap whose line ends at byte 120 gives an
            // event and a missing count, both marked 120. The position may move to 120 only when
            // both are acknowledged.
            message.mark = mark;
            made.push_back(std::move(message));
        }
    }

    RecordMessages messages_;
};

LogBacklog::LogBacklog(const MqttAddress &address, std::chrono::milliseconds stall)
    : address_(address), stall_(stall) {}

LogBacklog::~LogBacklog() {
    if (fd_ >= 0) close(fd_);
}

outcome::Result<std::unique_ptr<LogBacklog>> LogBacklog::open(const std::string &folder, const MqttAddress &address,
                                                              std::chrono::milliseconds stall,
                                                              const std::string &limits_path) {
    // The constructor is private, out of make_unique's reach. From here on the destructor closes
    // the file on an early return.
    std::unique_ptr<LogBacklog> backlog(new LogBacklog(address, stall));
    if (!limits_path.empty()) {
        outcome::Result<report::Limits> limits = report::load_limits(limits_path);
        if (!limits) return outcome::failure(limits.reason());
        backlog->limits_ = std::move(*limits);
    }
    outcome::Done opened = backlog->folder_.open(folder);
    if (!opened) return outcome::failure("cannot use " + folder + ": " + opened.reason());
    std::string path = backlog->folder_.path_of(STAMPED_LOG_NAME);
    // Never through a link: the follower itself refuses one there.
    backlog->fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (backlog->fd_ < 0 || fstat(backlog->fd_, &status) != 0 || !S_ISREG(status.st_mode))
        return outcome::failure("cannot read " + path + ": " + std::strerror(errno ? errno : EINVAL));
    if (auto text = backlog->folder_.read(MQTT_POSITION_NAME)) {
        auto offset = parse_mqtt_position(*text);
        // A position past the end cannot fit log.txt as it is now, so kept_ stays empty. One equal
        // to the size is taken: it means that no line is waiting.
        if (offset && *offset <= backlog->size()) backlog->kept_ = offset;
    }
    return backlog;
}

long long LogBacklog::size() const {
    struct stat status {};
    // Asks the system each time, so lines appended since the last call count. It uses no field
    // that reading changes, which is what lets other threads call it. A failure gives 0, and
    // read() then finds nothing to do.
    return fstat(fd_, &status) == 0 ? static_cast<long long>(status.st_size) : 0;
}

outcome::Done LogBacklog::start_at(long long offset) {
    // The whole chain is built anew, so a second call carries over no run and no half line from
    // earlier reading.
    sinks_ = following::FollowSinks();
    auto maker = std::make_unique<Maker>(address_);
    // Taken before the move below empties maker. The pointer holds until sinks_ is replaced by the
    // next start_at().
    maker_ = maker.get();
    sinks_.add(std::move(maker));
    follower_ = std::make_unique<following::Follower>(sinks_, stall_, text::WallClock::now());
    if (limits_) follower_->check_against(&*limits_);
    // Its messages carry the missing samples of the lines read back.
    sinks_.figures_from(follower_->figures());
    // A line of log.txt is at most the longest line kept, its stamp and a tab.
    lines_ = std::make_unique<reading::LineReader>(
        [this](std::string_view stamped, std::string_view ending, bool /*cut*/) {
            // Counted before the stamp is parsed, so that a line without a usable stamp still
            // moves at_ and the marks stay true offsets in the file: 40 bytes and a one-byte
            // ending add 41.
            at_ += static_cast<long long>(stamped.size() + ending.size());
            std::optional<text::WallTime> received;
            std::string_view text;
            if (!following::parse_stamped_line(stamped, received, text)) return;
            // Must be set before replayed(), during which the Maker puts it on the messages.
            maker_->mark = at_;
            follower_->replayed(text, ending, received);
        },
        reading::LONGEST_LINE + 64);
    // The callback adds to at_, so both counts have to be back at zero before the first byte is
    // fed.
    at_ = 0;
    read_to_ = 0;
    maker_->wanted = false;
    // What comes of the lines before offset is only learnt.
    auto before = read_lines(0, offset);
    maker_->wanted = true;
    if (!before) return outcome::failure(before.reason());
    return {};
}

outcome::Result<std::vector<MqttMessage>> LogBacklog::read(std::size_t want) {
    // Without a start_at() before it, reading begins at the top of log.txt with messages wanted
    // from the first line.
    if (!follower_) {
        outcome::Done started = start_at(0);
        if (!started) return outcome::failure(started.reason());
    }
    // The size is taken once; lines appended during the read wait for the next call.
    return read_lines(want, size());
}

outcome::Result<std::vector<MqttMessage>> LogBacklog::read_lines(std::size_t want, long long until) {
    std::string part(READ_PART, '\0');
    // A want of 0 sets no limit. The limit is tested between parts, not between lines: with want
    // 10, a part whose lines make 300 messages returns all 300.
    while (read_to_ < until && (want == 0 || maker_->made.size() < want)) {
        // Capped at until, so that start_at() feeds nothing from beyond its offset while messages
        // are still being left out.
        std::size_t length = static_cast<std::size_t>(std::min<long long>(until - read_to_, READ_PART));
        ssize_t got = pread(fd_, part.data(), length, static_cast<off_t>(read_to_));
        if (got < 0 && errno == EINTR) continue;
        // Messages already made stay in the Maker and come with the next read that succeeds.
        if (got < 0)
            return outcome::failure("cannot read " + folder_.path_of(STAMPED_LOG_NAME) + ": " + std::strerror(errno));
        // The file ended before until, so it has become shorter; without the break the loop would
        // spin here.
        if (got == 0) break;
        read_to_ += got;
        // A line cut off by the end of the part waits in the LineReader. The next pread therefore
        // goes on from read_to_, not from at_, or the start of that line would be fed twice.
        lines_->feed(std::string_view(part.data(), static_cast<std::size_t>(got)));
    }
    return std::exchange(maker_->made, {});
}

outcome::Done LogBacklog::keep(long long offset, bool now) {
    auto clock = std::chrono::steady_clock::now();
    // With 500 written last, keep(500, true) does nothing, keep(620, false) within the same second
    // is skipped, and keep(620, true) writes. The steady clock keeps changes of the wall clock out
    // of this.
    if (offset == written_ || (!now && clock - written_at_ < KEEP_EVERY)) return {};
    outcome::Done replaced = folder_.replace(MQTT_POSITION_NAME, mqtt_position_text(offset));
    if (!replaced) return outcome::failure("cannot keep " + folder_.path_of(MQTT_POSITION_NAME) + ": " + replaced.reason());
    // Noted only after the replacement worked, so a failed write is tried again on the next call.
    written_ = offset;
    written_at_ = clock;
    return {};
}

}  // namespace sensorlog::publishing
