// Comparing two manifests: each path added, changed or removed between them, once.
#pragma once

#include "commands/difference.h"
#include "format/manifest_format.h"

// Reports, in newer's order, each path added or changed since older, then, in older's order,
// each removed.
void DiffManifests(const Manifest& older, const Manifest& newer, const DifferenceSink& report);
