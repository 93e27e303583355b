// Render server: draws a layer tree (backdrops, filters, masks, portals,
// match-moves, shape layers, bitmap contents) into a pixel surface with Cairo.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "Layerwerk/Layer.h"

class Pixshare;

extern const char* const kLmSnapshotMode;
extern const char* const kLmSnapshotModeLayer;
extern const char* const kLmSnapshotDisplayName;
extern const char* const kLmSnapshotDestination;
extern const char* const kLmSnapshotTransform;
extern const char* const kLmSnapshotContextId;
extern const char* const kLmSnapshotLayerId;

struct LmSnapshotOptions {
  std::string mode;
  std::string displayName;
  std::shared_ptr<Pixshare> destination;
  LmTransform3D transform;
  uint32_t contextId = 0;
  uint64_t layerId = 0;
};

class LmDisplay {
 public:
  static LmDisplay& mainDisplay();
  std::string name() const { return "LCD"; }
};

// Renders the layer (and what it contains) into the destination surface.
bool LmRenderServerSnapshot(uint32_t display, const LmSnapshotOptions& options);

struct LmRenderOptions {
  int width = 0, height = 0;             // pixels
  double scale = 1.0;                    // pixels per point
  std::shared_ptr<Pixshare> background;  // the content behind the windows (may be null)
  // Layers that are only sources of portals: drawn where a portal shows them, not in place.
  std::vector<const LmLayer*> portalSourcesOnly;
};
// Composites the given window root layers (bottom first) over the background into BGRA pixels.
std::shared_ptr<Pixshare> LmRenderLayers(const std::vector<LmLayerRef>& roots, const LmRenderOptions& o);
bool LmWritePNG(const Pixshare& s, const std::string& path);
std::shared_ptr<Pixshare> LmReadPNG(const std::string& path);
