#pragma once
// The tables the tool commands follow: which layer each tool draws on, and
// which size "[" and "]" step for each tool.
#include <optional>

#include "app/constants.h"
#include "document/canvas.h"

// The layer `_set_tool` makes current for `tool`, given the current cell
// and layer; none where the tool keeps the current layer.
std::optional<int> layer_for_tool(const ToolId& tool, const CellInfo& cell, int current_layer);
// Fill, lasso fill, enclosed fill and the shadow pen.
bool is_palette_tool(const ToolId& t);
// The three fill tools, without the shadow pen.
bool is_fill_tool(const ToolId& t);

struct SizeStep {
    int ToolSettings::*field;
    int bound;
};
SizeStep size_step_for_tool(const ToolId& tool);
