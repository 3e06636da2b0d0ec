// The minutia matching core: compares a probe and a gallery MinutiaSet and
// returns a similarity score 0..9999.
//
// Pairs of minutiae of the two sets that agree in distance, segment direction
// and relative direction vote for correspondences; the best-voted ones seed
// rigid alignments, the alignment that pairs the most weight wins, and its
// score is corrected by the agreement of neighbourhoods and (for sets with a
// block map) of block ridge directions. Integer arithmetic throughout.
//
// The compact entry points take sets from compact templates or extraction
// (block map and qualities meaningful); the standard ones take sets from ISO
// or ANSI records. `rebuildProbe` false reuses the probe tables left in the
// workspace by the previous call with the same probe.
#pragma once

#include "engine/core/minutia_set.h"
#include "engine/match/match_types.h"
#include "engine/match/match_workspace.h"

namespace engine {

int MatchMinutiaSets(const MinutiaSet& probe, const MinutiaSet& gallery, MatchWorkspace* workspace,
                     const MatcherSettings& settings, MatchResult* result, bool rebuildProbe);

int MatchMinutiaSetsPrematched(const MinutiaSet& probe, const MinutiaSet& gallery,
                               MatchWorkspace* workspace, const MatcherSettings& settings,
                               MatchResult* result, bool rebuildProbe, const MatchLimits& limits);

int MatchStdMinutiaSets(const MinutiaSet& probe, const MinutiaSet& gallery,
                        MatchWorkspace* workspace, const MatcherSettings& settings,
                        MatchResult* result, bool rebuildProbe);

int MatchStdMinutiaSetsPrematched(const MinutiaSet& probe, const MinutiaSet& gallery,
                                  MatchWorkspace* workspace, const MatcherSettings& settings,
                                  MatchResult* result, bool rebuildProbe,
                                  const MatchLimits& limits);

}  // namespace engine
