// SPDX-License-Identifier: MIT
// The files an image goes to. Its sectors are 512 bytes each. It is one
// file, or, when splitting (-s), chunk files of a fixed number of sectors
// each, 1 GiB, but the last, which holds the rest: "<name>.000", "<name>.001",
// ..., up to "<name>.999". The one statement of that rule on the writer's
// side: the sink cuts the image by it, the plan names the files by it, the
// outputs are opened and an earlier image's chunks are found by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kImageSectorSize = 512;
constexpr int32_t kSectorsPerChunk = 2097152; // 1 GiB of 512-byte sectors
constexpr int kHighestChunkNumber = 999;

// "<base>.NNN": chunk `number` (three digits, more only beyond 999).
std::string ChunkName(const std::string& base, int number);

// Every function below takes the number of sectors of a chunk, which only
// tests change (to exercise the rule without writing gigabytes).

// The chunk that holds sector `sector`, and where in it the sector lies
// (0: the chunk begins with it).
inline int ChunkOfSector(int64_t sector, int32_t sectorsPerChunk = kSectorsPerChunk) {
    return static_cast<int>(sector / sectorsPerChunk);
}
inline int32_t SectorInChunk(int64_t sector, int32_t sectorsPerChunk = kSectorsPerChunk) {
    return static_cast<int32_t>(sector % sectorsPerChunk);
}
// The sectors from `sector` to the end of its chunk, itself included.
inline int32_t SectorsLeftInChunk(int64_t sector, int32_t sectorsPerChunk = kSectorsPerChunk) {
    return sectorsPerChunk - SectorInChunk(sector, sectorsPerChunk);
}

// The chunk files an image of `totalSectors` sectors fills (0 for none).
inline int64_t ChunkCount(int64_t totalSectors, int32_t sectorsPerChunk = kSectorsPerChunk) {
    return (totalSectors + sectorsPerChunk - 1) / sectorsPerChunk;
}
// The sectors that chunk `number` of that image holds: a whole chunk but
// for the last, 0 beyond the last.
int64_t ChunkSectors(int64_t number, int64_t totalSectors,
                     int32_t sectorsPerChunk = kSectorsPerChunk);

// The files an image of `totalSectors` sectors goes to, in order: its name,
// or one chunk name for each chunk file when splitting.
std::vector<std::string> ImageFileNames(const std::string& imageName, bool split,
                                        int32_t totalSectors,
                                        int32_t sectorsPerChunk = kSectorsPerChunk);
