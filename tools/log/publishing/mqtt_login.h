// The user name and password the log tool gives a broker: from a file only
// its owner can read, or from the environment; never from the command line,
// and never shown anywhere.
#pragma once

#include <optional>
#include <string>

#include "outcome/outcome.h"

namespace sensorlog::publishing {

constexpr const char *MQTT_USER_VARIABLE = "SENSORTEST_MQTT_USER";
constexpr const char *MQTT_PASSWORD_VARIABLE = "SENSORTEST_MQTT_PASSWORD";

struct MqttLogin {
    std::string user;
    std::optional<std::string> password;  // none: the user name alone
};

// Reads a login file: the user name on its first line, the password on the
// second (none when there is no second line); a line end after either is
// not part of it. Refused, with the reason, when the file cannot be read,
// when its group or others may read or write it, or when it names no user.
outcome::Result<MqttLogin> read_login_file(const std::string &path);

// The login in SENSORTEST_MQTT_USER and SENSORTEST_MQTT_PASSWORD; none when
// the user variable is unset or empty, and the reason when only the password
// is set.
outcome::Result<std::optional<MqttLogin>> login_from_environment();

}  // namespace sensorlog::publishing
