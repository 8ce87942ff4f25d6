#pragma once
namespace orrery::demo {}
