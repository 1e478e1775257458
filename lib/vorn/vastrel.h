#pragma once
#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Start-up sequence of the "Init" thread: build information, boot mode, services. */
void vastrel_init(void);

/** Logs the build information. */
void vastrel_print_version(const char* target, const Version* version);

#ifdef __cplusplus
}
#endif
