#include "cleaning/ReportingHost.h"

#include "common/Messages.h"

#include <utility>

class ReportingHost::Forwarding final {
public:
    explicit Forwarding(bool& flag) : fFlag(flag), fWas(std::exchange(flag, true)) {}
    ~Forwarding() { fFlag = fWas; }
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;

private:
    bool& fFlag;
    bool fWas;
};

QString ReportingHost::plain(const QString& text) const {
    if (fWorkCopy.isEmpty() || !text.contains(fWorkCopy))
        return text;
    QString named = text;
    named.replace(fWorkCopy, QStringLiteral("the run's copy of ") + fStationFile);
    return named;
}

void ReportingHost::SetStatus(const QString& s) {
    fReport.addStatus(s);
    fHost.SetStatus(s);
}

void ReportingHost::DlgError(const QString& text) {
    const QString message = plain(text);
    fReport.addMessage(message);
    const Forwarding f(fForwarding);
    fHost.DlgError(message);
}

void ReportingHost::DlgWarning(const QString& text) {
    const QString message = plain(text);
    fReport.addWarning(message);
    const Forwarding f(fForwarding);
    fHost.DlgWarning(message);
}

void ReportingHost::ShowMessage(const QString& shown) {
    const QString text = plain(shown);
    fReport.addMessage(text);
    const Forwarding f(fForwarding);
    fHost.ShowMessage(text);
}

namespace {

class CapturingSink final : public MessageSink {
public:
    CapturingSink(ReportingHost& host, std::shared_ptr<MessageSink> next)
        : fHost(host), fNext(std::move(next)) {}

    void error(const QString& text, const QString& caption) override {
        const QString message = fHost.plain(text);
        if (!fHost.forwarding())
            fHost.report().addMessage(message);
        fNext->error(message, caption);
    }
    void warning(const QString& text, const QString& caption) override {
        const QString message = fHost.plain(text);
        if (!fHost.forwarding())
            fHost.report().addWarning(message);
        fNext->warning(message, caption);
    }
    // Information (a success report) and questions tell of nothing that went wrong.
    void info(const QString& message, const QString& caption) override {
        fNext->info(message, caption);
    }
    int ask(const QString& question, const QString& caption) override {
        return fNext->ask(question, caption);
    }

private:
    ReportingHost& fHost;
    std::shared_ptr<MessageSink> fNext;
};

} // namespace

MessageCapture::MessageCapture(ReportingHost& host) {
    // The sink current now is both the one passed on to and the one put back.
    fPrevious = setMessageSink(nullptr);
    setMessageSink(std::make_shared<CapturingSink>(host, fPrevious));
}

MessageCapture::~MessageCapture() {
    setMessageSink(fPrevious);
}
