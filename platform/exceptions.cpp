/*
 * Keeps the fixed Japanese wording of the failures in one place, so that a throw site passes only
 * what varies, such as a path or an error code.
 */
#include "platform/exceptions.h"

#include "platform/system_text.h"

namespace platform {

EConvertError EConvertError::NotAnInteger(const std::string& text) {
  return EConvertError("''" + text + "'' は整数ではありません", {text});
}

EDivByZero::EDivByZero() : Exception("ゼロによる除算") {}

EFOpenError::EFOpenError(const std::string& path, const std::string& system_text)
    : Exception("ファイル " + path + " は開けません。 " + system_text + " ", {path, system_text}) {}

EReadError::EReadError() : Exception("ストリームからの読み取りエラー") {}

EInvalidGraphic::EInvalidGraphic() : Exception("ビットマップ画像が無効です") {}

// SystemText has already trimmed the end of the system's sentence, so this message closes without
// a full stop.
EOSError::EOSError(int code)
    : Exception("システム エラー。コード: " + std::to_string(code) + "。\r\n" + SystemText(code),
                {std::to_string(code), SystemText(code)}) {}

EFCreateError::EFCreateError(const std::string& path, const std::string& system_text)
    : Exception("ファイル \"" + path + "\" を作成できません。" + system_text, {path, system_text}) {}

// Code 0 stands for an unknown reason and leaves Arguments() empty, so check its size before
// taking the first entry.
EWriteError::EWriteError(int code)
    : Exception("ストリームへの書き込みエラー",
                code == 0 ? std::vector<std::string>{} : std::vector{SystemText(code)}) {}

EOutOfMemory::EOutOfMemory() : Exception("メモリが足りません") {}

EOutOfResources::EOutOfResources(const std::string& system_text)
    : Exception(system_text.empty() ? std::string("システム リソース不足です") : system_text) {}

}  // namespace platform
