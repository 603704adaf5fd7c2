#include "io/engine_trace.h"

#include "codepage/cp1252.h"
#include "diag/general.h"
#include "io/engine.h"

namespace corvel {

void TraceMsg(const std::wstring& text) {
    const EngineApi* api = engine();
    if (api == nullptr) return;
    // Trace lines quote names and paths; each stays one line of plain text.
    std::string line = to_cp1252(visible(text));
    api->TRACE_Msg8(line.data());
}

void MsgBoxTrace(const std::wstring& prompt, int buttons, const std::wstring& title) {
    if (const EngineApi* api = engine()) {
        std::string line = to_cp1252(visible(L"MsgBox: " + title + L": " + prompt));
        api->TRACE_Msg6(line.data());
    }
    MsgBox(prompt, buttons, title);
}

}  // namespace corvel
