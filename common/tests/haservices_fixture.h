// Sample configuration files shared by the XML, attribute-record and
// validator tests: every resource kind, IPv4 and IPv6 addresses in both IP
// forms, instances, dependencies, and missing and malformed attributes.
#pragma once

namespace fixture {

// "web": one resource of every kind, a resdep, a 4-character time-out.
// "db": multi-instance with two instances, a member-less IPv6 address and a
// comment among the PubNIC members; disabled with "No" (not "no").
// "mirror": disabled, multinstance "mirror" without instances.
// "nics": PubNIC only. "broken": malformed attributes (empty nodelist,
// unbalanced quote in autostartlist, empty notcheck, members of unequal
// device word count).
inline constexpr const char* kHaservices = R"(<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="1200" stoptimeout="60" checkinterval="30" checktimeout="20" maxerrcount="3" maxlockcount="5" restartaftercheckfail="yes" startanyway="no" nodelist="n1 n2" autostartlist="n1 'n2'" preferrednode="">
    <PubNIC name="nic1" enable="yes" critical="yes" networkhostip="" type="multiple">
      <member nodename="n1" device="eth0 eth1"/>
      <member nodename="n2" device="eth2 eth3"/>
    </PubNIC>
    <resdep>
      <member parent="ip1" child="app1"/>
      <member parent="fs1" child="app1"/>
    </resdep>
    <IP name="ip1" displayname="shown" enable="yes" critical="no" type="ipv4">
      <member nodename="n1" ipaddr="192.0.2.10" netmask="255.255.255.0" netprefix="24" PubNICResName="nic1"/>
      <member nodename="n2" ipaddr="192.0.2.11" netmask="255.255.255.0" netprefix="24" PubNICResName="nic1"/>
    </IP>
    <DiskMount name="fs1" enable="yes" critical="yes" type="normal" device="/dev/sdb1" mountpoint="/srv/data" fstype="ext4" user="root" group="root" mode="0755" options="rw,noatime" limitation="90" stopWhenRO="no" FsckOpt="" NetStorage="no" notcheck="no"/>
    <RawDisk name="raw1" enable="yes" critical="no" devfile="/dev/raw/raw1" user="oracle" group="dba" mode="0660"/>
    <Application name="app1" enable="yes" critical="yes" script="/etc/ha.d/resource.d/app1.sh" faultonchecktimeouts="3"/>
  </service>
  <service name="db" enabled="No" multinstance="yes" starttimeout="90" stoptimeout="90" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="3" nodelist="n1 n2 n3" autostartlist="n1" preferrednode="n2 n1">
    <PubNIC name="nic2" enable="yes" critical="yes" networkhostip="2001:db8::1" type="single">
      <!-- second node below -->
      <member nodename="n1" device="eth0"/>
      <!-- third node below -->
      <member nodename="n2" device="eth0"/>
    </PubNIC>
    <IP name="ip6" enable="yes" critical="yes" type="ipv6" ipaddr="2001:db8::10" netmask="ffff:ffff:ffff:ffff::" netprefix="64" PubNICResName="nic2"/>
    <Application name="app2" enable="yes" critical="no" script="/etc/ha.d/resource.d/db.sh" faultonchecktimeouts="12345678901"/>
    <Instance id="1" name="inst1" nodelist="n1">
      <member name="ip6"/>
      <member name="app2"/>
    </Instance>
    <Instance id="2" name="inst2" nodelist="n2 n3" autostartlist="">
      <member name="app2"/>
    </Instance>
  </service>
  <service name="mirror" enabled="no" multinstance="mirror" starttimeout="60" stoptimeout="60" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1">
    <Application name="app1" enable="yes" critical="yes" script="/etc/ha.d/resource.d/other.sh" faultonchecktimeouts="1"/>
  </service>
  <service name="nics" enabled="yes" multinstance="no" starttimeout="60" stoptimeout="60" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1" autostartlist="n1" preferrednode="n1">
    <PubNIC name="nic3" enable="yes" critical="yes" networkhostip="" type="single">
      <member nodename="n1" device="eth5"/>
    </PubNIC>
  </service>
  <service name="broken" enabled="yes" multinstance="no" starttimeout="60" stoptimeout="60" checkinterval="10" checktimeout="10" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="" autostartlist="n1 'n2" preferrednode="'n1">
    <PubNIC name="nic4" enable="yes" critical="yes" networkhostip="" type="multiple">
      <member nodename="n1" device="eth0"/>
      <member nodename="n2" device="eth0 eth1"/>
    </PubNIC>
    <DiskMount name="fs2" device="/dev/sdc1"/>
    <DiskMount name="fs3" enable="yes" critical="yes" type="normal" device="/dev/sdd1" mountpoint="/srv/x" fstype="xfs" user="root" group="root" mode="0755" options="rw" limitation="90" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck=""/>
    <IP name="ip9" enable="yes" critical="yes" type="ipv4">
      <!-- no member yet -->
    </IP>
  </service>
  <srvdep>
    <member child="web" parent="db" relationship="local" dependency-type="fixed"/>
  </srvdep>
</haservices>
)";

// Fencing with an IPMI device: n1 matches, n2 has no matching agentpara,
// n3 has an agentpara without type, one clusternode has no name.
inline constexpr const char* kFence = R"(<?xml version="1.0"?>
<fenceconfig>
  <fencedevices>
    <fencedevice type="ipmilan" agent="fence_ipmilan"/>
    <fencedevice type="scsi" agent="fence_scsi"/>
  </fencedevices>
  <clusternodes>
    <clusternode name="n1">
      <fence>
        <agentpara type="scsi" device="/dev/sdz"/>
        <agentpara type="ipmilan" ipaddr="192.0.2.101" login="admin" passwd="s3cret-pw" auth="password" lanplus="1" device=""/>
      </fence>
    </clusternode>
    <clusternode>
      <fence><agentpara type="ipmilan" ipaddr="192.0.2.199"/></fence>
    </clusternode>
    <clusternode name="n2">
      <fence>
        <agentpara type="scsi" device="/dev/sdy"/>
      </fence>
    </clusternode>
    <clusternode name="n3">
      <fence>
        <agentpara ipaddr="2001:db8::103" login="root" passwd="other-pw"/>
        <agentpara type="ipmilan" ipaddr="192.0.2.103"/>
      </fence>
    </clusternode>
  </clusternodes>
</fenceconfig>
)";

}  // namespace fixture
