#pragma once

#include <QString>

// One SOAP fault as read from a device reply (SOAP 1.1 or 1.2, or a bare code word).
struct SoapFault
{
    bool is_fault = false;
    QString code;
    QString message;
    QString detail;
};

// Pure text readers: no state, no log. The XML pass uses Qt's streaming reader, which resolves
// no external entity and reads no DTD.
namespace soap_fault {
bool looksLikeSoapFault(const QString &reply);
SoapFault parseSoapFault(const QString &reply);
QString faultText(const SoapFault &fault);
bool isAuthFault(const SoapFault &fault);
bool isNotSupportedFault(const SoapFault &fault);
} // namespace soap_fault
