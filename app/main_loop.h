// The program's loop over serial ports and the devices of the network found.
#pragma once

constexpr int FIRST_COM_PORT = 1;
constexpr int LAST_COM_PORT = 20;
// The pause after the found adapter's port fails to open, before it is tried
// again.
constexpr int LOST_ADAPTER_PAUSE_MS = 1000;

// Tries COM1 to COM20 until a session opens, then walks that network pass
// after pass, forever; when that port no longer opens, it is tried again
// once a second. Returns 0 only when no port answered, after reading one
// number from standard input.
int main_loop(void);

// One pass over an open port: every device's ROM line, each device handed
// to sensor_dispatch.
void network_pass(int portnum);
