// The windows arrive with their own sources; this keeps the library non-empty until then.
namespace qiv::ui {
void UiLibraryAnchor() {}
}  // namespace qiv::ui
