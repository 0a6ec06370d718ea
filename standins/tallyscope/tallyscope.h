// The optional performance module, as a test module: once loaded into the
// streaming client it samples the client's statistics through the
// client's export GetClientStaticInfo, once at load and then once a second,
// until it is unloaded. It calls nothing else of the client.
#ifndef TALLYSCOPE_H
#define TALLYSCOPE_H

#define TALLYSCOPE_API extern "C" __attribute__((visibility("default")))

// Samples taken so far (0 when the client's export was not found).
TALLYSCOPE_API int tallyscope_sample_count(void);
// Copies the last sample (948 bytes) into `record`; 1, or 0 before any.
TALLYSCOPE_API int tallyscope_last_sample(void *record, int size);

typedef int (*tallyscope_sample_count_fn)(void);
typedef int (*tallyscope_last_sample_fn)(void *, int);

#endif
