#pragma once
// The bound on the work of a station PDF's text extraction, reckoned from qpdf's reading of the
// content streams (pdf_content.cpp). Like pdf_structure.hpp, nothing here may need more than C++17.

#include <cstddef>
#include <map>

#include <qpdf/QPDFObjGen.hh>

class QPDF;

namespace kivanto::tokyometro::detail {

// False when drawing the pages' text would exceed the content, nesting or state-depth limits, or
// when a content stream cannot be read unambiguously. `stream_sizes` holds the decoded size of
// every stream of the file.
bool content_work_is_bounded(QPDF& pdf, const std::map<QPDFObjGen, std::size_t>& stream_sizes);

}  // namespace kivanto::tokyometro::detail
