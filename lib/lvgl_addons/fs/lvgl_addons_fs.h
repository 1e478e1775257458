// The toolkit's file-system driver over the storage service.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Registers drive 'C' (the toolkit's default drive) over the storage client. Once, after
 *  `lv_init`. */
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
