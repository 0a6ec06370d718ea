// The collector of this system's own product.
#pragma once

#include "Collection.h"

// Overrides more Collection hooks than any collector in ProjectCollections.h, and decides its
// image id and force-send at run time from files and the collected version.
class TaviCollection : public Collection
{
public:
    int GetProjectImgId() override;
    std::string GetProjectName() override { return "TAVI"; }
    bool IsForceSend() override;
    int CollectConfig() override;
    int CollectInfo() override;
    int CollectLog() override;
    int CollectPlayerInfo() override;
    int CollectVersion() override;
    int CollectProductThreadType() override;
};
