#pragma once

#include <initializer_list>
#include <span>

#include "textio/item.h"

namespace textio {

class LineSink;

/// Writes `items` as a free-form line: each item directly after the previous
/// one, integers in 12 columns, single reals in 16, double reals in 25, texts
/// as they are. A number that would pass the line limit starts a new line and
/// a text runs on into a new line; no items write an empty line.
void write_free(LineSink& out, std::span<const Item> items);
void write_free(LineSink& out, std::initializer_list<Item> items);

}  // namespace textio
