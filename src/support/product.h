// The package's product name and version, as shown by the start-up banner
// and written into the host status file.
#pragma once

constexpr const char PRODUCT_NAME[] = "Velkpost";
constexpr const char PRODUCT_VERSION[] = "1.0";
