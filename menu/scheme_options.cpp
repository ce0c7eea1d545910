// TSchemeOptions2: construction, the page table and the item accessors.
#include "menu/scheme_options.h"

#include <cstdint>

#include "menu/item_rules.h"

namespace talvoris {

// The table has its full size from the start, because the loaders assign entries 0, 99 and 100 by
// index and never grow it.
TSchemeOptions2::TSchemeOptions2() : m_IndexItems(kIndexItemCount) {}

// Shares the page table of the const overload; casting const away is sound because this object is
// not const here.
ArrSettingItems* TSchemeOptions2::PageItems(uint8_t page) {
  return const_cast<ArrSettingItems*>(static_cast<const TSchemeOptions2*>(this)->PageItems(page));
}

const ArrSettingItems* TSchemeOptions2::PageItems(uint8_t page) const {
  switch (page) {
    case kPageAdvance: return &m_AdvanceItems;
    case 1:
    case kPageBase:
    case 101: return &m_BaseItems;
    case kPageMaintenance: return &m_Maintenance;
    case kPageSubGroup1: return &m_CustomItems;
    case kPageSubGroup2: return &m_CustomItems2;
    case kPageSubGroup64: return &m_CustomItems64;
    default: return nullptr;
  }
}

// The index can reach 255 but the table ends at 191, hence the bounds check.
void TSchemeOptions2::GetIndexItem(uint8_t index, TSettingItem& item) const {
  item = index < m_IndexItems.size() ? m_IndexItems[index] : TSettingItem{};
}

void TSchemeOptions2::GetItem(uint8_t page, int32_t index, TSettingItem& item) const {
  const ArrSettingItems* items = PageItems(page);
  // The last valid index is size - 1: a page of 3 items takes 0 to 2, and an empty page takes
  // none.
  if (items && index >= 0 && static_cast<size_t>(index) < items->size()) item = (*items)[static_cast<size_t>(index)];
}

int32_t TSchemeOptions2::GetItemLength(uint8_t page) const {
  const ArrSettingItems* items = PageItems(page);
  return items ? static_cast<int32_t>(items->size()) : 0;
}

// Changes only the value held in the model and sends nothing to the printer; the next
// SetAllCurrentValues_ForPage of the page overwrites it.
void TSchemeOptions2::SetItem_ValueCurrent(uint8_t page, int32_t index, int32_t value) {
  ArrSettingItems* items = PageItems(page);
  if (items && index >= 0 && static_cast<size_t>(index) < items->size())
    (*items)[static_cast<size_t>(index)].ValueCurrent = value;
}

// The flag lasts until LoadDriverSettings succeeds again, which replaces the whole of m_Sections.
void TSchemeOptions2::SetAffirmReadDisableStatus(bool flag) { m_Sections.AffirmReadDisable = flag; }

void TSchemeOptions2::GetTitleFromValue(uint8_t page, int32_t index, std::string& title, int32_t value) const {
  const ArrSettingItems* items = PageItems(page);
  // An unknown page or index goes through TitleForValue with an empty item, so title is
  // overwritten in either case.
  title = items && index >= 0 && static_cast<size_t>(index) < items->size()
              ? TitleForValue((*items)[static_cast<size_t>(index)], value)
              : TitleForValue(TSettingItem{}, value);
}

std::string TSchemeOptions2::GetTitleFromValue(uint8_t page, int32_t index, int32_t value) const {
  std::string title;
  GetTitleFromValue(page, index, title, value);
  return title;
}

Bytes TSchemeOptions2::HexString2AnsiString(std::string_view strHexString, bool bVisibleConv) const {
  return HexStrToAnsiStr(strHexString, bVisibleConv);
}

int32_t TSchemeOptions2::FindMem(const uint8_t* pSub, const uint8_t* pMem, int32_t size1, int32_t size2) const {
  // The namespace qualifier is needed: without it the name would find this member, which would
  // call itself without end.
  return talvoris::FindMem(pSub, pMem, size1, size2);
}

}  // namespace talvoris
