#pragma once

// Registers the transport's kernel classes with the class factory, so that tzSmartPtr::CreateInstance can
// make them by class id. Called on the library thread before it creates the library mutex; calling it
// again is harmless. False when a class id is already bound to another class.
bool plf_RegisterTransportClasses();
