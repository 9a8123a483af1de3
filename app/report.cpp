#include "app/report.h"

#include "app/output.h"
#include "app/sensor.h"
#include "wire/error.h"
#include "wire/line.h"
#include "wire/session.h"
#include "wire/types.h"

namespace {

// The degree sign: code page 437's byte 248 on the Windows console, UTF-8
// elsewhere.
#ifdef _WIN32
const char DEGREE_SIGN[] = "\xF8";
#else
const char DEGREE_SIGN[] = "\xC2\xB0";
#endif

constexpr int SINGLE_MODE = 0x00;
constexpr int SINGLE_WAIT_MS = 25;

int sensor_reports;  // one-shot reports made so far in this run

// The status texts, in the order they are printed. Their spelling
// ("Oversembling", "Multimess") is kept on purpose: logs and the scripts that
// read them match these exact texts.
const struct {
    uint8_t mask;
    const char *text;
} status_texts[] = {
    {STATUS_OVERSAMPLING, "Oversembling on, "},
    {STATUS_MULTI, "Multimess, "},
    {STATUS_CONTINUOUS, "Continuously, "},
    {STATUS_IN_PROGRESS, "Measurement in Progress, "},
};

void print_status(uint8_t stat) {
    for (const auto &status : status_texts)
        if (stat & status.mask) output_print("%s", status.text);
}

// Reads the word as two's complement: 0xFF38 is 65336 unsigned and prints as -200.
int s16(uint16_t word) { return static_cast<int16_t>(word); }

// A stretch of logging samples that could not be read is named on standard
// error twice: at its first sample, with the reason the error stack gives,
// and at the first sample read again, with how many were lost. Standard
// output only misses the stretch's lines.
void note_sample_not_read(int portnum, int sample) {
    output_notice("sensortest: com%i: sample %i was not read: %s\n", session_port_number(portnum), sample,
                  error_text(error_pop()));
}

void note_samples_read_again(int portnum, int sample, int lost) {
    output_notice("sensortest: com%i: samples are read again from sample %i; %i %s lost\n",
                  session_port_number(portnum), sample, lost, lost == 1 ? "was" : "were");
}

}  // namespace

void sensor_dispatch(int portnum, const uint8_t *SNum) {
    if (SNum[0] != SENSOR_FAMILY) return;
    if (sensor_reports == 0) {
        report_single(portnum, SNum, SINGLE_MODE, SINGLE_WAIT_MS);
        // Counted even when no sample could be read, so a failed first report is not repeated.
        sensor_reports++;
    } else {
        report_log(portnum, SNum);
    }
}

void report_reset(void) { sensor_reports = 0; }

int report_single(int portnum, const uint8_t *SNum, int mode, int wait_ms) {
    double Press = 0.0;
    double Temp = 0.0;
    uint8_t stat = 0;
    sensor_write_mode(portnum, SNum, mode);
    if (sensor_read_sample(portnum, SNum, &Press, &Temp, &stat, wait_ms)) {
        print_status(stat);
        output_print("%.2f hPa, %.2f %sC\n", Press, Temp, DEGREE_SIGN);
    }
    return report_calibration(portnum, SNum);
}

int report_calibration(int portnum, const uint8_t *SNum) {
    uint16_t s[CALIBRATION_WORDS];
    // s starts unset and a failed read leaves it as it was, hence a check for each page.
    if (sensor_read_calibration(portnum, SNum, 0, s))
        output_print("ac1 %i\nac2 %i\nac3 %i\nac4 %i\n", s16(s[0]), s16(s[1]), s16(s[2]), s[3]);
    if (sensor_read_calibration(portnum, SNum, 1, s))
        output_print("ac5 %i\nac6 %i\nb1 %i\nb2 %i\n", s[0], s[1], s16(s[2]), s16(s[3]));
    if (sensor_read_calibration(portnum, SNum, 2, s))
        output_print("mb %i\nmc %i\nmd %i\n", s16(s[0]), s16(s[1]), s16(s[2]));
    return TRUE;
}

void report_log(int portnum, const uint8_t *SNum) {
    sensor_write_mode(portnum, SNum, LOG_MODE);
    int unread = 0;  // samples not read since the last one that was
    for (int i = 0; i < LOG_SAMPLES; i++) {
        double Press = 0.0;
        double Temp = 0.0;
        uint8_t stat = 0;
        if (sensor_read_sample(portnum, SNum, &Press, &Temp, &stat, 0)) {
            if (unread > 0) note_samples_read_again(portnum, i, unread);
            unread = 0;
            print_status(stat);
            output_print("%.2f hPa, %.2f %sC  (%i)\n", Press + LOG_PRESSURE_OFFSET, Temp, DEGREE_SIGN, i);
        } else {
            if (unread == 0) note_sample_not_read(portnum, i);
            unread++;
        }
        delay_ms(LOG_PAUSE_MS);
    }
}
