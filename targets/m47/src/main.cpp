// Entry point of the updater image: the runtime core takes over and never returns.

#include <vorn/vorn.h>

int main(void) {
    vorn_main();
}
