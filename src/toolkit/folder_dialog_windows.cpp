#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "toolkit/folder_dialog.hpp"
#include "util/path_text.hpp"
#include "util/wide.hpp"

namespace vistamat::toolkit {

struct FolderDialog::Shared {
    std::mutex mutex;
    std::optional<Result<FolderChoice>> answer;
};

namespace {

// One reference to a COM object, released with it.
template <class Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // Where a function that hands out a reference writes it.
    Interface** out() {
        reset();
        return &pointer_;
    }

private:
    void reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }
    Interface* pointer_ = nullptr;
};

// COM on the dialog's thread, in the single-threaded apartment the shell's
// dialogs need.
class ComApartment {
public:
    ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

struct CoTaskMemory {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

Error failure(const char* what, HRESULT result) {
    return Error{std::string(what) + " : " + windows::error_message(static_cast<unsigned long>(result))};
}

// The dialog opens at `folder`, or at its nearest parent still there: a
// share that is offline, a folder since removed. Without any, it opens
// where the system would.
void start_at(IFileOpenDialog& dialog, const std::filesystem::path& start) {
    if (!start.is_absolute()) return;
    std::filesystem::path folder = start.lexically_normal();
    for (;;) {
        ComRef<IShellItem> item;
        SFGAOF attributes = 0;
        if (SUCCEEDED(::SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(item.out()))) &&
            SUCCEEDED(item->GetAttributes(SFGAO_FOLDER, &attributes)) && (attributes & SFGAO_FOLDER) != 0) {
            dialog.SetFolder(item.get());
            return;
        }
        const std::filesystem::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return;
        folder = parent;
    }
}

Result<FolderChoice> run_dialog(const std::wstring& title, const std::filesystem::path& start, HWND owner) {
    const ComApartment com;
    if (FAILED(com.result())) return failure("COM indisponible pour le sélecteur de dossiers", com.result());
    ComRef<IFileOpenDialog> dialog;
    HRESULT result =
        ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.out()));
    if (FAILED(result)) return failure("Le sélecteur de dossiers de Windows ne s'ouvre pas", result);
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Only a folder with a path: a library or "Ce PC" has none to publish from.
    result = dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (FAILED(result)) return failure("Le sélecteur de dossiers de Windows refuse le mode dossier", result);
    dialog->SetTitle(title.c_str());
    start_at(*dialog.get(), start);

    result = dialog->Show(owner);
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return FolderChoice{};
    if (FAILED(result)) return failure("Le sélecteur de dossiers de Windows ne s'ouvre pas", result);
    ComRef<IShellItem> chosen;
    result = dialog->GetResult(chosen.out());
    if (FAILED(result)) return failure("Le sélecteur de dossiers de Windows n'a rien rendu", result);
    wchar_t* text = nullptr;
    result = chosen->GetDisplayName(SIGDN_FILESYSPATH, &text);
    const std::unique_ptr<wchar_t, CoTaskMemory> path(text);
    if (FAILED(result) || !path) return failure("Ce dossier n'a pas de chemin", result);
    return FolderChoice{utf8_path(windows::narrow(path.get()))};
}

}  // namespace

bool FolderDialog::available() { return true; }

Result<FolderDialog> FolderDialog::open(const std::string& title, const std::filesystem::path& start,
                                        std::function<void()> answered) {
    auto shared = std::make_shared<Shared>();
    // The dialog belongs to the window the operator clicked in: it stays
    // above it, and the window takes no input until it closes.
    const HWND owner = ::GetActiveWindow();
    try {
        // Detached: the dialog's modal loop can only be ended from its own
        // thread, so a dialog still open when its owner goes ends with the
        // process rather than holding the window's close.
        std::thread([shared, title = windows::wide(title), start, owner, answered = std::move(answered)] {
            std::optional<Result<FolderChoice>> answer;
            try {
                answer = run_dialog(title, start, owner);
            } catch (const std::exception& error) {
                answer = Error{std::string("Le sélecteur de dossiers de Windows a échoué : ") + error.what()};
            }
            {
                const std::lock_guard lock(shared->mutex);
                shared->answer = std::move(answer);
            }
            if (answered) answered();
        }).detach();
    } catch (const std::system_error& error) {
        return Error{std::string("Le sélecteur de dossiers de Windows ne s'ouvre pas : ") + error.what()};
    }
    return FolderDialog(std::move(shared));
}

std::optional<Result<FolderChoice>> FolderDialog::take_answer() {
    const std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->answer, std::nullopt);
}

}  // namespace vistamat::toolkit
