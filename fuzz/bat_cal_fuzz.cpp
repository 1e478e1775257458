// The battery calibration file, parsed as the power service reads it from the card; a table it
// accepts must give a charge in 0..100 for any reading.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <battery_estimate.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PowerBatCalibration* cal = power_parse_bat_calibration(data, size, "/bkp/fuzz.bat_cal");
    if (!cal)
        return 0;
    for (uint16_t mv : {uint16_t{0}, uint16_t{2500}, uint16_t{3300}, uint16_t{3700}, uint16_t{4200},
                        uint16_t{4400}, uint16_t{65535}})
        for (int ma : {-32768, -3000, -1, 0, 1, 500, 3000, 32767})
            if (power_get_battery_charge(cal, mv, static_cast<int16_t>(ma)) > 100)
                __builtin_trap();
    power_bat_calibration_free(cal);
    return 0;
}
