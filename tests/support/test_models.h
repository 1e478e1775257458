#pragma once
// The device models a test puts on the simulated board or drives by hand: charger and
// battery, card, internal flash, pins, the two panels' controllers, the USB-C source, the
// co-processor's bootloader and its Kermit receiver.

#include "test_board.h"

#include "../../targets/sim/devices/bq25798/bq25798_model.h"
#include "../../targets/sim/devices/card/card_model.h"
#include "../../targets/sim/devices/flash_model.h"
#include "../../targets/sim/devices/kermit_receiver/kermit_receiver.h"
#include "../../targets/sim/devices/led_chain/led_chain_model.h"
#include "../../targets/sim/devices/pins.h"
#include "../../targets/sim/devices/si917_bootloader/si917_bootloader.h"
#include "../../targets/sim/devices/ssd1320/ssd1320_model.h"
#include "../../targets/sim/devices/usb_pd_source/usb_pd_source_model.h"
