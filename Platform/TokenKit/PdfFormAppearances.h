#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

namespace tokenkit {

// A form that asks viewers to draw its fields' appearances (/NeedAppearances true) gets them
// drawn here instead, and the request dropped. Viewers that honour the request draw every
// field afresh, the signature's widget too, which they cannot draw and so leave blank; with
// the fields' appearances in the file they show the signature's box and the fields as before.
class PdfFormAppearances {
public:
    // Draws the appearances in qpdf's copy of the document (nothing when the form does not ask
    // for it). Throws SigningError when the form cannot be read.
    explicit PdfFormAppearances(QPDF& pdf);

    // The document's objects that changed, and the objects that were made, to be written into
    // the update. Both are empty when nothing was drawn.
    const std::vector<QPDFObjectHandle>& changed() const { return m_changed; }
    const std::vector<QPDFObjectHandle>& made() const { return m_made; }

private:
    std::vector<QPDFObjectHandle> m_changed;
    std::vector<QPDFObjectHandle> m_made;
};

} // namespace tokenkit
