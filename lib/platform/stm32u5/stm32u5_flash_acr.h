#pragma once
// Flash access control register (FLASH_ACR) fields the clock tree sets: wait states and
// prefetch.

#include "stm32u5_flash.h"

#define FLASH_ACR_LATENCY_Pos 0u
#define FLASH_ACR_LATENCY (0xFu << FLASH_ACR_LATENCY_Pos)
#define FLASH_ACR_PRFTEN (1u << 8)
