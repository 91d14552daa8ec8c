// SPDX-License-Identifier: MIT
// The fixed lines of the help and instruction texts and where their free
// prose stands, as the administrator's checklist depends on them.
#ifndef TORVANEL_TEST_TEXTS_H
#define TORVANEL_TEST_TEXTS_H

#include "shape.h"

std::vector<ShapeLine> usageShape();
std::vector<ShapeLine> helpShape();
// source 'T' or 'C', flavour "unix" or "intel", base written where %s stands
std::vector<ShapeLine> instructionShape(char source, const std::string &flavour,
                                        const std::string &base);

#endif
