// An earlier build of the cache file: the build before delivered bytes were
// zeroed. Tests and benchmarks use it to play that build, writing a file the
// current build then opens, or opening a file the current build wrote, and
// to measure the current build beside it.
//
// Its sources in this folder are that build's own, unchanged but for the
// namespace earlier_build around every name they define (SrvInfo,
// CCacheFile, FileBaseInfo, CacheBatchFinder, its write seams
// earlier_build::g_pfnCacheFileBeforeWrite and g_pfnCacheFileWriteError, its
// codes and format helpers), so that it links into one program beside the
// current code. It shares the logging, the OS layer and the batch codec with
// the current build, as the service did. Nothing of the service uses it.
#pragma once

#include "CacheFile.h"  // this folder's: the earlier build's class
