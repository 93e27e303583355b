/*
 * Defines the region, centre, size and grid setters of five back-end block classes so that they
 * ignore their unnamed parameters, touch no member or register and return -1. A caller therefore
 * gets the same answer for valid, zero or oversized arguments, and neither repeated calls nor
 * their order change anything. The methods are virtual, so a derived class can override one and
 * leave the rest answering -1.
 */
#include "drivers/ISPBE/CISPBackEndDrvVuno.h"

int CISPGOCDrvVuno::RegionSet(u16, u16, u16, u16) { return -1; }
int CISPLSCDrvVuno::RegionSet(u16, u16, u16, u16) { return -1; }
int CISPRawProcDrvVuno::RNFRegionSet(u16, u16, u16, u16) { return -1; }
int CISPRawProcDrvVuno::RNFOptCenterSet(u16, u16) { return -1; }
int CISPRawProcDrvVuno::DemosaicOptCenterSet(u16, u16) { return -1; }
int CISPRawProcDrvVuno::CCFOptCenterSet(u16, u16) { return -1; }
int CISPRawProcDrvVuno::MBNROptCenterSet(u16, u16) { return -1; }
int CISPRawProcDrvVuno::SrcFrameSizeSet(u16, u16, u16, u16, u32) { return -1; }
int CISPNOIProcDrvVuno::CTFRegionSet(u16, u16, u16, u16) { return -1; }
int CISPNOIProcDrvVuno::NFRegionSet(u16, u16, u16, u16) { return -1; }
int CISPNOIProcDrvVuno::SetSrcSize(u32, u32) { return -1; }
int CISPCLRProcDrvVuno::IOConfigSBM(u16, u16, u16, u16) { return -1; }
int CISPCLRProcDrvVuno::HistRegionSet(u16, u16, u16, u16) { return -1; }
int CISPCLRProcDrvVuno::BHistRegionSet(u16, u16, u16, u16) { return -1; }
int CISPCLRProcDrvVuno::ThumbnailRegionSet(u16, u16, u16, u16) { return -1; }
int CISPCLRProcDrvVuno::LocalHistRegionSet(u16, u16, u16, u16) { return -1; }
int CISPCLRProcDrvVuno::GlobalHistRegionSet(u16, u16, u16, u16) { return -1; }
int CISPCLRProcDrvVuno::LTMRegionSet(u16, u16, u16, u16) { return -1; }
int CISPCLRProcDrvVuno::LTMGridConfig(i32, i32, u16, u16) { return -1; }
