// The signed file's structure as qpdf reads it. Apart from PdfCheck.cpp because qpdf's headers
// compile only as C++17 with clang (see cmake/QuillmarkQpdf.cmake).
#include "PdfCheck.h"

#include <openssl/asn1.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace pdfcheck {

namespace {

// The DER object at the start of a /Contents hole, without the zero padding after it. Its
// length comes from its own header: the object itself may end in zero bytes (an RSA signature
// does, one time in 256), so trimming zeros would cut it.
QByteArray derPrefix(const std::string& hole) {
    const auto* start = reinterpret_cast<const unsigned char*>(hole.data());
    const unsigned char* p = start;
    long length = 0;
    int tag = 0;
    int objectClass = 0;
    const int info = ASN1_get_object(&p, &length, &tag, &objectClass, long(hole.size()));
    if (info & 0x80 || info == (V_ASN1_CONSTRUCTED | 1)) // damaged, or indefinite length
        return {};
    return QByteArray(hole.data(), int(p - start + length));
}

} // namespace

QList<Signature> signaturesOf(const QString& path, QString* error) {
    QList<Signature> signatures;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.toLocal8Bit().constData());
        QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
        if (!form.isDictionary())
            return signatures;
        for (QPDFObjectHandle field : form.getKey("/Fields").getArrayAsVector()) {
            if (!field.isDictionary() || field.getKey("/FT").unparse() != "/Sig")
                continue;
            QPDFObjectHandle value = field.getKey("/V");
            Signature s;
            s.fieldName = QString::fromStdString(field.getKey("/T").getUTF8Value());
            for (QPDFObjectHandle n : value.getKey("/ByteRange").getArrayAsVector())
                s.byteRange << n.getIntValue();
            const std::string contents = value.getKey("/Contents").getStringValue();
            s.cms = derPrefix(contents);
            for (QPDFObjectHandle n : field.getKey("/Rect").getArrayAsVector())
                s.rect << n.getNumericValue();
            QPDFObjectHandle normal = field.getKey("/AP").getKey("/N");
            if (normal.isStream()) {
                auto data = normal.getStreamData(qpdf_dl_all);
                s.appearance = QByteArray(reinterpret_cast<const char*>(data->getBuffer()),
                                          int(data->getSize()));
            }
            s.pageObject = field.getKey("/P").getObjectID();
            signatures << s;
        }
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        signatures.clear();
    }
    return signatures;
}

DssContents dssOf(const QString& path) {
    DssContents out;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toLocal8Bit().constData());
    QPDFObjectHandle dss = pdf.getRoot().getKey("/DSS");
    if (!dss.isDictionary())
        return out;
    out.present = true;
    auto collect = [&](const char* key, QList<QByteArray>& into) {
        QPDFObjectHandle list = dss.getKey(key);
        if (!list.isArray())
            return;
        for (QPDFObjectHandle item : list.getArrayAsVector()) {
            auto data = item.getStreamData(qpdf_dl_all);
            into << QByteArray(reinterpret_cast<const char*>(data->getBuffer()),
                               int(data->getSize()));
        }
    };
    collect("/Certs", out.certs);
    collect("/OCSPs", out.ocsps);
    collect("/CRLs", out.crls);
    return out;
}

} // namespace pdfcheck
