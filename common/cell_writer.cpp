// Lines go out whole, one fwrite per file and cell, in opening order.
#include "common/cell_writer.h"

#include <cstdio>

int emit_cell(OutputFiles& outputs, const CellResult& result) {
  const std::string& text = result.diagnostics.text;
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
  if (result.status != 0) return result.status;
  for (std::size_t f = 0; f < outputs.files.size(); ++f) {
    const std::string& line = result.lines[f];
    std::fwrite(line.data(), 1, line.size(), outputs.files[f].file);
  }
  return 0;
}

int cell_boundary(OutputFiles& /*outputs*/, long /*cells_written*/) { return 0; }
