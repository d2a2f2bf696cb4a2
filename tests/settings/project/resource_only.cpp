// A DLL that holds nothing but the version resource.
int pyrtessel_settings_resource_only() { return 0; }
