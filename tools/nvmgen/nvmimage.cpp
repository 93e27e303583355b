// Build and Damage: each description to the file of its layout.
#include "nvmimage.h"

#include "nvmwrite.h"

namespace nvmgen {

// Chooses the builder or damager from the description's "layout" and turns their failures into an
// empty image plus an optional error text. Reading the layout happens inside the try as well, so a
// value of the wrong JSON type is reported in the same way. Callers recognise failure by the empty
// result, and error may be null.
Image Build(Json const& d, std::string* error) {
  try {
    if (d.value("layout", "block") == "i65") return BuildI65(d);
    if (d.value("layout", "block") == "whole") return BuildWholeImage(d);
    if (d.value("layout", "block") == "eeprom") return BuildEeprom(d);
    if (d.value("layout", "block") == "imx405") return BuildImx405(d);
    if (d.value("layout", "block") == "imx414") return BuildImx414(d);
    if (d.value("layout", "block") == "imx514") return BuildImx514(d);
    if (d.value("layout", "block") == "imx505") return BuildImx505(d);
    // A missing layout counts as "block", so only an unknown name fails here.
    if (d.value("layout", "block") != "block")
      Fail("layout must be block, whole, i65, eeprom, imx405, imx414, imx505 or imx514");
    return BuildBlockImage(d);
  } catch (Failure const& f) {
    if (error != nullptr) *error = f.text;
  } catch (nlohmann::json::exception const& e) {
    if (error != nullptr) *error = e.what();
  }
  return {};
}

std::vector<std::string> DamageVariants() {
  // A layout need not support every name; the EEPROM one, for instance, fails on "pastend" and
  // "blockversion".
  return {"short", "blank", "badcheck", "pastend", "version", "blockversion"};
}

Image Damage(Json const& d, std::string const& variant, std::string* error) {
  try {
    if (d.value("layout", "block") == "whole") return DamageWholeImage(d, variant);
    if (d.value("layout", "block") == "eeprom") return DamageEeprom(d, variant);
    if (d.value("layout", "block") == "i65") return DamageI65(d, variant);
    if (d.value("layout", "block") == "imx405") return DamageImx405(d, variant);
    if (d.value("layout", "block") == "imx414") return DamageImx414(d, variant);
    if (d.value("layout", "block") == "imx514") return DamageImx514(d, variant);
    if (d.value("layout", "block") == "imx505") return DamageImx505(d, variant);
    // Reached for "block", for a missing layout and for any name not tested above.
    return DamageBlockImage(d, variant);
  } catch (Failure const& f) {
    if (error != nullptr) *error = f.text;
  } catch (nlohmann::json::exception const& e) {
    if (error != nullptr) *error = e.what();
  }
  return {};
}

}  // namespace nvmgen
