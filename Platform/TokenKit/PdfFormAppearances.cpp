#include "PdfFormAppearances.h"

#include "OpenSslSupport.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>
#include <set>

namespace tokenkit {

namespace {

// What a change to the object shows: its dictionary or array with references unresolved.
std::string shallowText(QPDFObjectHandle object) {
    return object.isStream() ? object.getDict().unparse() : object.unparseResolved();
}

// The widgets' normal appearances.
std::vector<QPDFObjectHandle> normalAppearances(QPDF& pdf, QPDFAcroFormDocumentHelper& forms) {
    std::vector<QPDFObjectHandle> streams;
    std::set<QPDFObjGen> seen;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        for (QPDFAnnotationObjectHelper& widget : forms.getWidgetAnnotationsForPage(page)) {
            QPDFObjectHandle normal = widget.getAppearanceStream("/N");
            if (normal.isStream() && normal.isIndirect() && seen.insert(normal.getObjGen()).second)
                streams.push_back(normal);
        }
    }
    return streams;
}

std::string decodedData(QPDFObjectHandle stream) {
    const auto bytes = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

} // namespace

PdfFormAppearances::PdfFormAppearances(QPDF& pdf) {
    try {
        QPDFAcroFormDocumentHelper forms(pdf);
        if (!forms.getNeedAppearances())
            return;
        // qpdf keeps no record of what it changes: compare every object before and after.
        std::map<QPDFObjGen, std::string> before;
        for (QPDFObjectHandle object : pdf.getAllObjects())
            before[object.getObjGen()] = shallowText(object);
        std::map<QPDFObjGen, std::string> dataBefore;
        for (QPDFObjectHandle appearance : normalAppearances(pdf, forms))
            dataBefore[appearance.getObjGen()] = decodedData(appearance);

        forms.generateAppearancesIfNeeded();

        // qpdf draws a field's value by filtering its appearance's data on the next read only:
        // a drawn appearance takes the filtered data as its own.
        std::set<QPDFObjGen> drawn;
        for (QPDFObjectHandle appearance : normalAppearances(pdf, forms)) {
            const std::string data = decodedData(appearance);
            const auto old = dataBefore.find(appearance.getObjGen());
            if (old != dataBefore.end() && old->second == data)
                continue;
            appearance.replaceStreamData(data, QPDFObjectHandle::newNull(),
                                         QPDFObjectHandle::newNull());
            drawn.insert(appearance.getObjGen());
        }
        for (QPDFObjectHandle object : pdf.getAllObjects()) {
            const auto old = before.find(object.getObjGen());
            if (old == before.end())
                m_made.push_back(object);
            else if (drawn.count(object.getObjGen()) || old->second != shallowText(object))
                m_changed.push_back(object);
        }
    } catch (const std::exception& error) {
        throw SigningError(std::string("The form's fields cannot be drawn: ") + error.what());
    }
}

} // namespace tokenkit
