#pragma once
// The switches the renderers read: the 32-bit word toggled by keys, and the show-seams flag
// of the command line.

#include <cstdint>

// Bits: 0x0002 terrain, sky, sun flare, helicopter and per-frame region lightmaps; 0x0004
// leaves; 0x0008 branches; 0x0010 billboards; 0x0020 shadow layer on terrain and grass;
// 0x0080 wireframe; 0x0100 fronds; 0x0400 set at start; 0x0800 grass; 0x1000 projected
// shadow maps on objects; 0x2000 meshes; 0x4000 toggled with the memory report.
inline std::uint32_t g_uiRenderFlags = 0x3d3e;
// Set by "-showseams": terrain patches stop short of their far edges.
inline bool g_bShowSeams = false;
