// Marks the functions a plugin binary exports by their plain C names.
#pragma once

#if defined(_WIN32)
#define FFGL_EXPORT __declspec(dllexport)
#else
#define FFGL_EXPORT __attribute__((visibility("default")))
#endif
