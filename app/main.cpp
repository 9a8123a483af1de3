// sensortest: finds a 1-Wire adapter on COM1 to COM20, lists its network
// pass after pass and reports on the pressure and temperature sensor there.
#include <cstdio>

#include "app/main_loop.h"
#include "wire/driver.h"

int main(void) {
    // Every line must reach the console, or a file it is redirected to, at
    // once: the program only ends when it is stopped.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (!driver_load()) return 2;
    return main_loop();
}
