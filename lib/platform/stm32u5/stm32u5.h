#pragma once
// The STM32U5 register definitions used by the device board.

#include "stm32u5_core.h"
#include "stm32u5_exti.h"
#include "stm32u5_flash.h"
#include "stm32u5_flash_acr.h"
#include "stm32u5_gpdma.h"
#include "stm32u5_gpio.h"
#include "stm32u5_pwr.h"
#include "stm32u5_rcc.h"
#include "stm32u5_reg.h"
#include "stm32u5_rng.h"
#include "stm32u5_rtc.h"
#include "stm32u5_sai.h"
#include "stm32u5_system.h"
#include "stm32u5_usb.h"
