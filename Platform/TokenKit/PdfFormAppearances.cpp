#include "PdfFormAppearances.h"

#include "OpenSslSupport.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>

namespace tokenkit {

namespace {

// What a change to the object shows: its dictionary or array with references unresolved.
std::string shallowText(QPDFObjectHandle object) {
    return object.isStream() ? object.getDict().unparse() : object.unparseResolved();
}

// The decoded data of the widgets' normal appearances. qpdf draws a field's value by filtering
// its appearance's data on the next read only, so after drawing (freeze) each drawn appearance
// takes the filtered data as its own.
std::map<QPDFObjGen, std::string> normalAppearanceData(QPDF& pdf, QPDFAcroFormDocumentHelper& forms,
                                                       bool freeze) {
    std::map<QPDFObjGen, std::string> data;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        for (QPDFAnnotationObjectHelper& widget : forms.getWidgetAnnotationsForPage(page)) {
            QPDFObjectHandle normal = widget.getAppearanceStream("/N");
            if (!normal.isStream() || !normal.isIndirect() || data.count(normal.getObjGen()))
                continue;
            const auto bytes = normal.getStreamData(qpdf_dl_generalized);
            std::string text(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
            if (freeze)
                normal.replaceStreamData(text, QPDFObjectHandle::newNull(),
                                         QPDFObjectHandle::newNull());
            data[normal.getObjGen()] = std::move(text);
        }
    }
    return data;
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
        const std::map<QPDFObjGen, std::string> dataBefore =
            normalAppearanceData(pdf, forms, false);

        forms.generateAppearancesIfNeeded();

        const std::map<QPDFObjGen, std::string> dataAfter = normalAppearanceData(pdf, forms, true);
        for (QPDFObjectHandle object : pdf.getAllObjects()) {
            const auto old = before.find(object.getObjGen());
            if (old == before.end()) {
                m_made.push_back(object);
                continue;
            }
            const auto oldData = dataBefore.find(object.getObjGen());
            const auto newData = dataAfter.find(object.getObjGen());
            const bool dataChanged = oldData != dataBefore.end() && newData != dataAfter.end() &&
                                     oldData->second != newData->second;
            if (dataChanged || old->second != shallowText(object))
                m_changed.push_back(object);
        }
    } catch (const std::exception& error) {
        throw SigningError(std::string("The form's fields cannot be drawn: ") + error.what());
    }
}

} // namespace tokenkit
