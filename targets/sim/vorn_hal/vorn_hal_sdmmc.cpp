// SD host of the simulated board.

#include <sys/stat.h>

#include <vorn_hal/vorn_hal_sdmmc.h>

#include "sim_board.h"

extern "C" const char* vorn_hal_sdmmc_get_host_directory(void) {
    const std::string& card = sim::board_config().card_path;
    if (card.empty()) return nullptr;
    struct stat st;
    // A missing path is a card directory that is absent: both storages stay not ready.
    if (stat(card.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return nullptr;
    return card.c_str();
}
