// Block-wise histogram equalisation of the textured part of an image: 8 x 8
// blocks with enough gradient are flagged, the flag grid is cleaned up to
// one solid finger area, and the pixels of that area are equalised with the
// histogram of the area alone, so a bright background does not squeeze the
// ridge contrast.
#pragma once

#include <cstdint>

#include "engine/core/extractor_context.h"

namespace engine {

inline constexpr int kTextureBlock = 8;

// Flags (1 textured, 0 not) of the whole 8 x 8 blocks, width / 8 across and
// height / 8 down, then CleanBlockFlags.
void MarkTexturedBlocks(const ExtractorContext* ctx, uint8_t** image, uint8_t* flags, int width,
                        int height);

// Removes lone flags, fills gaps, keeps the largest group of flagged cells,
// dilates it once and fills it row by row and column by column.
void CleanBlockFlags(uint8_t* flags, int blocks_across, int blocks_down);

// Equalises the pixels of the textured blocks in place.
void EqualiseTexturedBlocks(const ExtractorContext* ctx, int width, int height, uint8_t** image);

}  // namespace engine
