/*
 * Turns a device reply into a SoapFault in two tries: a walk over its XML, then, if no Fault
 * element was seen, a search of the raw text for known code words. A cheap word test comes first
 * and spares other replies both passes. SOAP 1.1 and 1.2 faults end up in the same code, message
 * and detail, which the text builder and the two classifiers read. Those three give an empty or
 * false answer unless is_fault is set.
 */
#include "ptz/onvif/soapfault.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace soap_fault {

namespace {

// Substring match, so a prefix does not matter: "ter:NotAuthorized" contains "NotAuthorized".
bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words)
        if (text.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

bool fieldsContainAny(const SoapFault &fault, std::initializer_list<const char *> words)
{
    return containsAny(fault.code, words) || containsAny(fault.message, words) ||
           containsAny(fault.detail, words);
}

// Whole-name match, so Subcode is not taken for Code; callers pass the local name, already without
// its prefix.
bool is(QStringView name, const char *word)
{
    return name.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

bool looksLikeSoapFault(const QString &reply)
{
    return containsAny(reply, {"<Fault", ":Fault", "<faultcode", "<faultstring", "NotAuthorized",
                               "Unauthorized", "ActionNotSupported", "InvalidArgVal"});
}

SoapFault parseSoapFault(const QString &reply)
{
    SoapFault fault;
    if (!looksLikeSoapFault(reply))
        return fault;

    QXmlStreamReader reader(reply);
    bool seen_fault = false;
    // in_code stays set from Code through a nested Subcode until Code itself closes, so the Value
    // of each level is collected.
    bool in_fault = false, in_code = false, in_value = false, in_reason = false, in_detail = false;
    QStringList values;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Broken XML or plain text ends the walk but keeps what was read; a bare "Unauthorized"
        // stops here and is left to the word table.
        if (token == QXmlStreamReader::Invalid)
            break;
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            break; // a reply with a document type is not read further
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.name();
            if (is(name, "Fault")) {
                fault.is_fault = true;
                seen_fault = true;
                in_fault = true;
            } else if (in_fault && is(name, "faultcode")) {
                in_code = true;
            } else if (in_fault && is(name, "faultstring")) {
                in_reason = true;
            } else if (in_fault && is(name, "Code")) {
                in_code = true;
            } else if (in_code && is(name, "Subcode")) {
            } else if (in_code && is(name, "Value")) {
                in_value = true;
            } else if (in_fault && is(name, "Reason")) {
                in_reason = true;
            } else if (in_reason && is(name, "Text")) {
            } else if (in_fault && is(name, "detail")) {
                in_detail = true;
            }
        } else if (token == QXmlStreamReader::Characters) {
            const QString text = reader.text().toString().trimmed();
            if (text.isEmpty())
                continue;
            // Must come before in_code, which is also set inside a Value: otherwise the outer
            // Value would fill code and the more specific ones would be lost. SOAP 1.1 has no
            // Value, so its faultcode text takes the next branch.
            if (in_value)
                values.append(text);
            else if (in_code && fault.code.isEmpty())
                fault.code = text;
            else if (in_reason && fault.message.isEmpty())
                fault.message = text;
            else if (in_detail && fault.detail.isEmpty())
                fault.detail = text;
        } else if (token == QXmlStreamReader::EndElement) {
            const QStringView name = reader.name();
            if (is(name, "Fault"))
                in_fault = false;
            else if (is(name, "Value"))
                in_value = false;
            else if (is(name, "Code") || is(name, "faultcode"))
                in_code = false;
            else if (is(name, "Reason") || is(name, "faultstring"))
                in_reason = false;
            else if (is(name, "detail"))
                in_detail = false;
        }
    }

    if (seen_fault && !values.isEmpty()) {
        QString chosen = values.first();
        // Searches from the innermost Value outwards for a word the classifiers know. "s:Sender"
        // then "ter:NotAuthorized" gives code "ter:NotAuthorized" and, if the fault had no detail
        // text, detail "s:Sender -> ter:NotAuthorized". With no known word the outermost Value
        // stands.
        for (qsizetype i = values.size() - 1; i >= 0; --i) {
            if (containsAny(values.at(i),
                            {"ActionNotSupported", "NoSuchService", "NotAuthorized", "Unauthorized"})) {
                chosen = values.at(i);
                break;
            }
        }
        if (fault.code.isEmpty())
            fault.code = chosen;
        if (fault.detail.isEmpty() && values.size() > 1)
            fault.detail = values.join(QStringLiteral(" -> "));
    }

    if (!seen_fault) {
        struct Fallback
        {
            std::initializer_list<const char *> words;
            const char *code;
            const char *message;
        };
        static const Fallback table[] = {
            {{"NotAuthorized", "Unauthorized"}, "NotAuthorized",
             "Authentication failed or insufficient permissions"},
            {{"ActionNotSupported", "OperationNotSupported"}, "ActionNotSupported",
             "Requested operation is not supported by the device"},
            {{"InvalidArgVal", "InvalidArgs"}, "InvalidArgVal", "Invalid argument value"},
            {{"NoSuchService"}, "NoSuchService", "Requested service does not exist"},
        };
        // The first matching row wins, so a text with both NotAuthorized and InvalidArgVal is
        // reported as NotAuthorized.
        for (const Fallback &row : table) {
            if (containsAny(reply, row.words)) {
                fault.is_fault = true;
                fault.code = QLatin1String(row.code);
                fault.message = QLatin1String(row.message);
                break;
            }
        }
    }

    if (fault.is_fault && fault.message.isEmpty() && !fault.code.isEmpty())
        fault.message = QStringLiteral("SOAP Fault: %1").arg(fault.code);
    return fault;
}

// An empty result does not prove success: a Fault element with no text inside sets is_fault but
// leaves nothing to print, so test is_fault for that.
QString faultText(const SoapFault &fault)
{
    if (!fault.is_fault)
        return {};
    QString text = fault.message;
    if (!fault.code.isEmpty())
        text = QStringLiteral("[%1] %2").arg(fault.code, fault.message);
    if (!fault.detail.isEmpty())
        text += QStringLiteral(" (Detail: %1)").arg(fault.detail);
    return text;
}

// Message and detail are searched as well as code, since a device may name the cause only there.
// This and isNotSupportedFault can both be true for one fault.
bool isAuthFault(const SoapFault &fault)
{
    return fault.is_fault && fieldsContainAny(fault, {"NotAuthorized", "Unauthorized",
                                                      "InvalidSecurity", "Security",
                                                      "Authentication", "PasswordDigest"});
}

bool isNotSupportedFault(const SoapFault &fault)
{
    return fault.is_fault &&
           fieldsContainAny(fault, {"ActionNotSupported", "OperationNotSupported", "NoSuchService"});
}

} // namespace soap_fault
