#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Host folder that stands for the card (it holds ext/ and bkp/), or NULL when the card
 *  is a real card or a disk image. Only a simulated board has one. */
const char* vorn_hal_sdmmc_get_host_directory(void);

#ifdef __cplusplus
}
#endif
