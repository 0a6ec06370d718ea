// Collectors of the maker's other products. Their edition tables are not
// known here: editions fall back to the product's default edition.
#pragma once

#include "Collection.h"

// Besides the image id and the name, WendCollection overrides only CollectPlayerInfo and
// CollectVersion; every other step is left to Collection.
class WendCollection : public Collection
{
public:
    int GetProjectImgId() override { return 131; }
    std::string GetProjectName() override { return "WEND"; }
    int CollectPlayerInfo() override;
    int CollectVersion() override;
};

class GrayfenCollection : public Collection
{
public:
    int GetProjectImgId() override { return 132; }
    std::string GetProjectName() override { return "GRAYFEN"; }
    // Returns true whatever has been collected, while TaviCollection::IsForceSend decides from its
    // program folder and its version line.
    bool IsForceSend() override { return true; }
    int CollectConfig() override;
    int CollectLog() override;
    int CollectPlayerInfo() override;
};

class QuessaCollection : public Collection
{
public:
    int GetProjectImgId() override { return 136; }
    std::string GetProjectName() override { return "QUESSA"; }
    int CollectVersion() override;
};

// Quessa, Drisk, Olm, Vellor and Keldra each override only CollectVersion among the collection
// steps.
class DriskCollection : public Collection
{
public:
    int GetProjectImgId() override { return 144; }
    std::string GetProjectName() override { return "DRISK"; }
    int CollectVersion() override;
};

class OlmCollection : public Collection
{
public:
    int GetProjectImgId() override { return 146; }
    std::string GetProjectName() override { return "OLM"; }
    int CollectVersion() override;
};

class VellorCollection : public Collection
{
public:
    int GetProjectImgId() override { return 153; }
    std::string GetProjectName() override { return "VELLOR"; }
    int CollectVersion() override;
};

class KeldraCollection : public Collection
{
public:
    int GetProjectImgId() override { return 154; }
    std::string GetProjectName() override { return "KELDRA"; }
    int CollectVersion() override;
};

class ToolCollection : public Collection
{
public:
    // Tool, Selk, Dovr, Editor, CairnGameClient, Patchwell and Default all return image id 135, so
    // the id alone does not tell these products apart; GetProjectName does.
    int GetProjectImgId() override { return 135; }
    std::string GetProjectName() override { return "TOOL"; }
    // Delegates to Collection::CollectNamedVersion with a label naming this method and the key
    // versionName; Editor, CairnGameClient and Patchwell pass the same key.
    int CollectVersion() override { return CollectNamedVersion("ToolCollection::GetVersionName", "versionName"); }
};

class SelkCollection : public Collection
{
public:
    int GetProjectImgId() override { return 135; }
    std::string GetProjectName() override { return "SELK"; }
    // Passes the key VersionLineName where the other named-version collectors here pass
    // versionName.
    int CollectVersion() override { return CollectNamedVersion("SelkCollection::GetVersionName", "VersionLineName"); }
};

class DovrCollection : public Collection
{
public:
    int GetProjectImgId() override { return 135; }
    std::string GetProjectName() override { return "DOVR"; }
    int CollectVersion() override;
};

class EditorCollection : public Collection
{
public:
    int GetProjectImgId() override { return 135; }
    std::string GetProjectName() override { return "EDITOR"; }
    int CollectVersion() override { return CollectNamedVersion("EditorCollection::GetVersionName", "versionName"); }
};

class CairnGameClientCollection : public Collection
{
public:
    int GetProjectImgId() override { return 135; }
    std::string GetProjectName() override { return "CAIRNGAMECLIENT"; }
    int CollectVersion() override
    {
        return CollectNamedVersion("CairnGameClientCollection::GetVersionName", "versionName");
    }
};

class PatchwellCollection : public Collection
{
public:
    int GetProjectImgId() override { return 135; }
    std::string GetProjectName() override { return "PATCHWELL"; }
    // Besides Grayfen, Patchwell is the only collector in this header that overrides CollectLog.
    int CollectLog() override;
    int CollectVersion() override
    {
        return CollectNamedVersion("PatchwellCollection::GetVersionName", "versionName");
    }
};

// Products without a collector of their own.
class DefaultCollection : public Collection
{
public:
    // Overrides only the two identity hooks, so every collection step falls to the Collection
    // defaults; its project name is PLM, not one derived from the class name.
    int GetProjectImgId() override { return 135; }
    std::string GetProjectName() override { return "PLM"; }
};
