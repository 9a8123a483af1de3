#include "app/main_loop.h"

#include <cstdint>
#include <cstdio>

#include "app/output.h"
#include "app/report.h"
#include "wire/driver_values.h"
#include "wire/line.h"
#include "wire/session.h"
#include "wire/types.h"

void network_pass(int portnum) {
    uint8_t SNum[ROM_LEN];
    int found = search_first(portnum, TRUE, FALSE);
    while (found) {
        rom_number(portnum, SNum, TRUE);
        output_print("%02X%02X%02X%02X%02X%02X%02X%02X\n", SNum[7], SNum[6], SNum[5], SNum[4], SNum[3], SNum[2],
                     SNum[1], SNum[0]);
        sensor_dispatch(portnum, SNum);
        found = search_next(portnum, TRUE, FALSE);
    }
}

int main_loop(void) {
    char adapter[20];
    int found = FALSE;
    int i = FIRST_COM_PORT;
    while (i <= LAST_COM_PORT) {
        snprintf(adapter, sizeof adapter, "{%i,%i}", i, PORT_TYPE_SERIAL);
        int portnum = session_open_string(adapter);
        if (portnum < 0) {
            output_print("ERROR com%i\n", i);
            // The adapter that was found is gone (an unplugged USB serial
            // adapter fails at once): without a pause the retries would flood
            // the output and the log file and keep a core busy.
            if (found) delay_ms(LOST_ADAPTER_PAUSE_MS);
        } else {
            found = TRUE;
            output_print("ow found on com%i\n", i);
            network_pass(portnum);
            session_close(portnum);
        }
        // Once an adapter has answered, the program stays on its port.
        if (!found) i++;
    }
    // No adapter anywhere: wait for a number before ending; its value is not used.
    if (scanf("%i", &i) != 1) i = 0;
    return 0;
}
